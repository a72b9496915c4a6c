// What a signal must undo before it ends the run. SIGINT, SIGTERM and SIGHUP end kestrov as they
// end any program, by the signal itself (the shell sees 128 + N), but first the one handler
// installed here
//
//   - passes the signal on to the child processes registered with it (validator, generator,
//     editor), and to the process groups the validators and the generator lead, so that none is
//     left running, nor anything they started;
//   - removes the files registered with it (every temporary file: the editor's, a save's, a new
//     key's before it has its name), so that none is left behind;
//   - puts a terminal that a prompt holds in raw mode back as it was.
//
// The handler can run between any two instructions, so it makes only async-signal-safe calls and
// reads only storage that exists from the start: fixed tables of paths and pids. An entry is
// published by an atomic flag once it is complete and withdrawn before its slot is reused.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <string_view>

namespace kestrov::os {

// How many files may be registered at once.
inline constexpr std::size_t MAX_REMOVED_FILES = 16;

// How many children may be registered at once. Commands that run children in parallel go
// through this layer too and must keep to this many at a time.
inline constexpr std::size_t MAX_FORWARDED_CHILDREN = 256;

// Installs the handler for SIGINT, SIGTERM and SIGHUP. A signal that the process was started
// with ignored (nohup, a background job) stays ignored. Called once, at start.
void install_signal_cleanup();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a resource and its registration
// come into being together; a signal that arrives meanwhile takes effect when this ends.
class SignalsDeferred {
 public:
  SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;
  ~SignalsDeferred();

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

// A file that the handler removes while this lives. Registration can fail (a full table, a path
// longer than PATH_MAX, which no file of ours has): the file is then merely not removed on a
// signal, and active() says so.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  explicit RemoveOnSignal(std::string_view path);
  RemoveOnSignal(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  ~RemoveOnSignal() { release(); }

  // Withdraws the registration: the file was removed, or renamed into place.
  void release();
  bool active() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// The text end_run_out_of_memory writes: the run's report of a lack of memory, rendered at start
// so that reporting it needs no memory. At most 128 bytes are kept; a longer text is cut.
void set_out_of_memory_report(std::string_view report);
std::string_view out_of_memory_report();

// Ends the run where a lack of memory cannot travel up as an error (an allocation inside C code
// that has no way to fail): does what the handler does (the children get SIGTERM), writes the
// out-of-memory report on standard error and exits with status 1 at once. Async-signal-safe.
[[noreturn]] void end_run_out_of_memory();

// The handler sends the signal it handles to `target` too, as kill() takes it: a pid, or minus
// a process group. False when the table is full.
bool forward_signals_to(pid_t target);

// Withdraws `target`. Call it while the child (the group's leader) is not yet reaped, so that its
// pid cannot have been given to another process by the time the handler might use it.
void stop_forwarding_to(pid_t target);

// Until forget_terminal(), the handler puts terminal `fd` back into `mode` and then writes
// `closing` (at most 32 bytes; a longer text is cut) on standard error.
void restore_terminal_on_signal(int fd, const termios& mode, std::string_view closing);
void forget_terminal();

}  // namespace kestrov::os
