// Child processes over posix_spawnp. Every descriptor the tool opens here is close-on-exec, so a
// child inherits only its three standard streams. The signals the tool ignores for itself
// (SIGPIPE and SIGXFSZ always, SIGINT and SIGQUIT while an editor runs) would stay ignored across
// exec; the child gets them back at their defaults, with an empty signal mask.
#include "os/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include "os/files.hpp"
#include "os/signal_cleanup.hpp"

extern char** environ;

namespace kestrov::os {
namespace {

ProcessError start_error(Errno error) {
  return {ProcessError::Stage::start, error, system_error_text(error)};
}

ProcessError collect_error(Errno error) {
  return {ProcessError::Stage::collect, error, system_error_text(error)};
}

// Moves `fd` above the standard descriptors. When the tool runs with a standard stream closed,
// a new pipe end can land on 0, 1 or 2; dup2 of a descriptor onto itself would then keep its
// close-on-exec flag and the child would lose that stream.
std::expected<Fd, Errno> above_standard(Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(Errno::last());
  return Fd(moved);
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::expected<Pipe, Errno> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Errno::last());
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  auto read_above = above_standard(std::move(read_end));
  if (!read_above) return std::unexpected(read_above.error());
  auto write_above = above_standard(std::move(write_end));
  if (!write_above) return std::unexpected(write_above.error());
  return Pipe{std::move(*read_above), std::move(*write_above)};
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  // A step that fails is remembered, for status() to report once all are added.
  void open(int fd, const char* path, int flags) {
    track(::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
  }
  void dup2(int fd, int target) {
    track(::posix_spawn_file_actions_adddup2(&actions_, fd, target));
  }
  // The error of the first step that failed.
  std::expected<void, Errno> status() const {
    if (!ok_) return std::unexpected(Errno{ENOMEM});
    if (error_ != 0) return std::unexpected(Errno{error_});
    return {};
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  void track(int rc) {
    if (ok_ && error_ == 0) error_ = rc;
  }
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
  int error_ = 0;
};

// Signals back at their defaults and none blocked in the child.
class SpawnAttributes {
 public:
  // `own_group`: the child leads a new process group, so that what it starts in the background
  // can be reached with it.
  explicit SpawnAttributes(bool own_group) {
    error_ = ::posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    initialized_ = true;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT}) sigaddset(&defaults, signal);
    sigset_t empty;
    sigemptyset(&empty);
    if (error_ == 0) error_ = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error_ == 0) error_ = ::posix_spawnattr_setsigmask(&attributes_, &empty);
    if (error_ == 0 && own_group) error_ = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (error_ == 0) {
      const int flags =
          POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (own_group ? POSIX_SPAWN_SETPGROUP : 0);
      error_ = ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
    }
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (initialized_) ::posix_spawnattr_destroy(&attributes_);
  }
  std::expected<void, Errno> status() const {
    if (error_ != 0) return std::unexpected(Errno{error_});
    return {};
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool initialized_ = false;
  int error_ = 0;
};

// A started child: its pid, and what signals for it are sent to, as kill() takes it: the pid,
// or minus the process group it leads.
struct Spawned {
  pid_t pid = -1;
  pid_t target = -1;
};

// A started child that is waited for exactly once: by wait(), or by kill(), which the
// destructor calls for a child never waited for, so that no zombie and no orphan is left.
// spawn() registered it with the signal clean-up; it is withdrawn before it is reaped, while its
// pid cannot belong to another process. A child that leads its own group is killed with its
// group, so that nothing it started in the background outlives it that way.
class Child {
 public:
  Child() = default;
  explicit Child(Spawned spawned) : pid_(spawned.pid), target_(spawned.target) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), target_(std::exchange(other.target_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      kill();
      pid_ = std::exchange(other.pid_, -1);
      target_ = std::exchange(other.target_, -1);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(); }

  // Kills and reaps the child, if it has not been waited for.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(target_, SIGKILL);
    stop_forwarding_to(target_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  std::expected<ExitStatus, ProcessError> wait() {
    // Wait for the end without reaping (WNOWAIT), then withdraw, then reap. Any failure here is
    // reported by waitpid below.
    siginfo_t ended{};
    const auto id = static_cast<id_t>(pid_);
    while (::waitid(P_PID, id, &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    stop_forwarding_to(target_);
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) >= 0) break;
      if (errno != EINTR) {
        const Errno error = Errno::last();
        if (error == Errno{ECHILD}) pid_ = -1;  // already reaped elsewhere: nothing left to kill
        return std::unexpected(collect_error(error));
      }
    }
    pid_ = -1;
    if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return ExitStatus{std::nullopt, WTERMSIG(status)};
    return std::unexpected(collect_error(Errno{ECHILD}));
  }

 private:
  pid_t pid_ = -1;
  pid_t target_ = -1;
};

std::optional<ProcessError> check_arguments(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return ProcessError{ProcessError::Stage::start, Errno{EINVAL}, "no program given"};
  }
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i].find('\0') != std::string::npos) {
      std::string which = i == 0 ? "the program name" : "argument " + std::to_string(i);
      return ProcessError{ProcessError::Stage::start, Errno{EINVAL},
                          which + " contains a NUL character"};
    }
  }
  return std::nullopt;
}

// Starts `argv`; with `own_group`, as the leader of a new process group, which the signal
// clean-up then signals as a whole.
std::expected<Spawned, ProcessError> spawn(const std::vector<std::string>& argv,
                                           const FileActions* actions, bool own_group) {
  if (auto problem = check_arguments(argv)) return std::unexpected(std::move(*problem));
  SpawnAttributes attributes(own_group);
  if (auto ready = attributes.status(); !ready) return std::unexpected(start_error(ready.error()));
  if (actions != nullptr) {
    if (auto ready = actions->status(); !ready) return std::unexpected(start_error(ready.error()));
  }

  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  // The child and its registration come into being together, so a signal reaches it either way.
  const SignalsDeferred deferred;
  const int rc =
      ::posix_spawnp(&pid, argv[0].c_str(), actions != nullptr ? actions->get() : nullptr,
                     attributes.get(), pointers.data(), environ);
  if (rc != 0) return std::unexpected(start_error(Errno{rc}));
  const pid_t target = own_group ? -pid : pid;
  (void)forward_signals_to(target);  // best effort: the table holds MAX_FORWARDED_CHILDREN
  return Spawned{pid, target};
}

// How draining the two pipes ended early: a read failed, or a sink asked to stop.
struct DrainFailure {
  Errno error;
  bool stopped = false;  // a sink refused more
};

}  // namespace

// The output streams of a child, in the order of their descriptors: standard output, then
// standard error. A stream is open until its pipe reports its end.
struct CapturedChild::State {
  Child child;
  std::array<Fd, 2> streams;
  std::array<StreamSink, 2> sinks;
  std::optional<DrainFailure> failure;

  bool drained() const { return failure || (streams[0].get() < 0 && streams[1].get() < 0); }
};

namespace {

// Ignores SIGINT and SIGQUIT for as long as it lives, then puts the previous dispositions back.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_int_ = ::sigaction(SIGINT, &ignore, &previous_int_) == 0;
    saved_quit_ = ::sigaction(SIGQUIT, &ignore, &previous_quit_) == 0;
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;
  ~IgnoreInterrupts() {
    if (saved_quit_) ::sigaction(SIGQUIT, &previous_quit_, nullptr);
    if (saved_int_) ::sigaction(SIGINT, &previous_int_, nullptr);
  }

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_quit_ {};
  bool saved_int_ = false;
  bool saved_quit_ = false;
};

}  // namespace

std::expected<CapturedChild, ProcessError> CapturedChild::start(
    const std::vector<std::string>& argv, StreamSink output, StreamSink error) {
  auto out = make_pipe();
  if (!out) return std::unexpected(start_error(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(start_error(err.error()));

  FileActions actions;
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.dup2(out->write_end.get(), STDOUT_FILENO);
  actions.dup2(err->write_end.get(), STDERR_FILENO);

  // Made before the child, so that once it runs nothing can fail before it is owned.
  auto state = std::make_unique<State>();
  state->sinks = {std::move(output), std::move(error)};
  // Its own process group: a signal that ends the run reaches what it started in the background.
  auto spawned = spawn(argv, &actions, true);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  state->child = Child(*spawned);
  // Only the child may hold the write ends now, or the pipes would never report their end.
  out->write_end.reset();
  err->write_end.reset();
  state->streams = {std::move(out->read_end), std::move(err->read_end)};
  return CapturedChild(std::move(state));
}

CapturedChild::CapturedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
CapturedChild::CapturedChild(CapturedChild&&) noexcept = default;
CapturedChild& CapturedChild::operator=(CapturedChild&&) noexcept = default;
CapturedChild::~CapturedChild() = default;

bool CapturedChild::drained() const { return state_->drained(); }

void CapturedChild::drain() {
  CapturedChild* const only[] = {this};
  while (!drained()) poll_children(only);
}

std::expected<ExitStatus, ProcessError> CapturedChild::finish() {
  if (const auto failure = state_->failure) {
    state_->child.kill();
    ProcessError problem = collect_error(failure->error);
    if (failure->stopped) problem.stage = ProcessError::Stage::stopped;
    return std::unexpected(std::move(problem));
  }
  return state_->child.wait();
}

void poll_children(std::span<CapturedChild* const> children) {
  struct Stream {
    CapturedChild::State* owner;
    std::size_t index;
  };
  std::vector<pollfd> polled;
  std::vector<Stream> streams;
  for (CapturedChild* child : children) {
    CapturedChild::State& state = *child->state_;
    if (state.failure) continue;
    for (std::size_t i = 0; i < state.streams.size(); ++i) {
      if (state.streams[i].get() < 0) continue;
      polled.push_back({state.streams[i].get(), POLLIN, 0});
      streams.push_back({&state, i});
    }
  }
  if (polled.empty()) return;

  while (::poll(polled.data(), polled.size(), -1) < 0) {
    if (errno == EINTR) continue;
    const Errno error = Errno::last();
    for (const Stream& stream : streams) stream.owner->failure = DrainFailure{.error = error};
    return;
  }

  char buffer[65536];
  for (std::size_t k = 0; k < polled.size(); ++k) {
    CapturedChild::State& state = *streams[k].owner;
    // A child whose other stream failed or was refused in this round is read no further.
    if (polled[k].revents == 0 || state.failure) continue;
    const std::size_t i = streams[k].index;
    const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) state.failure = DrainFailure{.error = Errno::last()};
      continue;
    }
    if (got == 0) {
      state.streams[i].reset();
      continue;
    }
    if (!state.sinks[i](std::string_view(buffer, static_cast<std::size_t>(got)))) {
      state.failure = DrainFailure{.error = Errno{ECANCELED}, .stopped = true};
    }
  }
}

std::expected<ExitStatus, ProcessError> run_in_terminal(const std::vector<std::string>& argv) {
  IgnoreInterrupts ignore;
  // The terminal's own process group, which the terminal lets read and write and which Ctrl-C
  // reaches.
  auto spawned = spawn(argv, nullptr, false);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  Child child(*spawned);
  return child.wait();
}

std::size_t max_argument_length() {
  const long page = ::sysconf(_SC_PAGESIZE);
#ifdef __linux__
  // The kernel's MAX_ARG_STRLEN, which counts the terminating NUL.
  return static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;
#else
  (void)page;
  return max_arguments_size();
#endif
}

std::size_t max_arguments_size() {
  const long limit = ::sysconf(_SC_ARG_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 4096;
}

std::size_t online_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

std::size_t free_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  std::size_t open = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(listing);
    --open;  // the listing's own descriptor, closed again
  } else {
    // Without /proc, the descriptors are found one by one, as far as the limit reaches.
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd) {
      if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0) ++open;
    }
  }
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  return allowed > open ? allowed - open : 0;
}

std::expected<void, Errno> turn_off_core_files() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return std::unexpected(Errno::last());
  limit.rlim_cur = 0;
  if (::setrlimit(RLIMIT_CORE, &limit) != 0) return std::unexpected(Errno::last());
  return {};
}

void keep_memory_private() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace kestrov::os
