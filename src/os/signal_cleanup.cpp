#include "os/signal_cleanup.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace kestrov::os {
namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t MAX_CLOSING = 32;
constexpr std::size_t MAX_OUT_OF_MEMORY_REPORT = 128;

// The handler may only read lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

struct FileSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};

struct TerminalSlot {
  std::atomic<int> fd{-1};
  struct termios mode {};
  char closing[MAX_CLOSING] = {};
  std::size_t closing_size = 0;
};

// The tables the handler reads. Zero-initialised, so they cost no memory until used.
FileSlot g_files[MAX_REMOVED_FILES];
std::atomic<pid_t> g_children[MAX_FORWARDED_CHILDREN];  // kill()'s target; 0: a free slot
TerminalSlot g_terminal;

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

struct OutOfMemoryReport {
  char text[MAX_OUT_OF_MEMORY_REPORT] = {};
  std::size_t size = 0;
};
OutOfMemoryReport g_out_of_memory;

// What a run that ends abruptly undoes: its children get `signal_number`, its files go, the
// terminal is put back. Async-signal-safe calls only: kill, unlink, tcsetattr, write.
void clean_up(int signal_number) {
  for (const auto& child : g_children) {
    if (const pid_t target = child.load(); target != 0) (void)::kill(target, signal_number);
  }
  for (const auto& file : g_files) {
    if (file.used.load()) (void)::unlink(file.path);
  }
  if (const int fd = g_terminal.fd.load(); fd >= 0) {
    (void)::tcsetattr(fd, TCSANOW, &g_terminal.mode);
    (void)!::write(STDERR_FILENO, g_terminal.closing, g_terminal.closing_size);
  }
}

extern "C" void clean_up_and_reraise(int signal_number) {
  const int saved_errno = errno;
  clean_up(signal_number);
  errno = saved_errno;
  // Installed with SA_RESETHAND and SA_NODEFER: the signal now takes its default effect at once.
  (void)::raise(signal_number);
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = clean_up_and_reraise;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  // While one of them is being handled the others wait, and die with the process.
  action.sa_mask = handled_set();
  for (const int signal_number : HANDLED_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signal_number, &action, nullptr);
  }
}

SignalsDeferred::SignalsDeferred() {
  const sigset_t set = handled_set();
  blocked_ = ::sigprocmask(SIG_BLOCK, &set, &previous_) == 0;
}

SignalsDeferred::~SignalsDeferred() {
  if (blocked_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

RemoveOnSignal::RemoveOnSignal(std::string_view path) {
  if (path.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < MAX_REMOVED_FILES; ++i) {
    FileSlot& file = g_files[i];
    if (file.used.load()) continue;
    std::copy(path.begin(), path.end(), file.path);
    file.path[path.size()] = '\0';
    file.used.store(true);  // published only now that the path is whole
    slot_ = static_cast<int>(i);
    return;
  }
}

RemoveOnSignal::RemoveOnSignal(RemoveOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemoveOnSignal::release() {
  if (slot_ >= 0) g_files[slot_].used.store(false);
  slot_ = -1;
}

bool forward_signals_to(pid_t target) {
  for (auto& child : g_children) {
    pid_t free_slot = 0;
    if (child.compare_exchange_strong(free_slot, target)) return true;
  }
  return false;
}

void stop_forwarding_to(pid_t target) {
  for (auto& child : g_children) {
    pid_t registered = target;
    if (child.compare_exchange_strong(registered, 0)) return;
  }
}

void set_out_of_memory_report(std::string_view report) {
  g_out_of_memory.size = std::min(report.size(), MAX_OUT_OF_MEMORY_REPORT);
  std::copy_n(report.begin(), g_out_of_memory.size, g_out_of_memory.text);
}

std::string_view out_of_memory_report() { return {g_out_of_memory.text, g_out_of_memory.size}; }

void end_run_out_of_memory() {
  // Nothing may interrupt the clean-up with a clean-up of its own.
  const sigset_t set = handled_set();
  (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
  clean_up(SIGTERM);
  (void)!::write(STDERR_FILENO, g_out_of_memory.text, g_out_of_memory.size);
  ::_exit(1);
}

void restore_terminal_on_signal(int fd, const termios& mode, std::string_view closing) {
  g_terminal.fd.store(-1);
  g_terminal.mode = mode;
  g_terminal.closing_size = std::min(closing.size(), MAX_CLOSING);
  std::copy_n(closing.begin(), g_terminal.closing_size, g_terminal.closing);
  g_terminal.fd.store(fd);  // published only now that the rest is in place
}

void forget_terminal() { g_terminal.fd.store(-1); }

}  // namespace kestrov::os
