// Child processes started with an argument vector and no shell: found on PATH, with the
// signals the tool ignores for itself reset to their defaults in the child, and always waited
// for. Either both output streams are handed to the caller as they arrive, or the child shares
// the tool's terminal. While a child runs, a signal that ends the tool is passed on to it
// (signal_cleanup.hpp); at most MAX_FORWARDED_CHILDREN children can be followed that way at once.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/system_error.hpp"

namespace kestrov::os {

// How a child that ran came to an end: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> code;    // it exited with this status
  std::optional<int> signal;  // it was killed by this signal

  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Why a child did not run to an end that could be observed.
struct ProcessError {
  enum class Stage {
    start,    // nothing ran: not found, not executable, arguments refused, no new process
    collect,  // it ran, but its output or exit status could not be collected
    stopped,  // a sink refused more output: the child was killed and reaped
  };
  Stage stage = Stage::start;
  // What the system reported; EINVAL when an argument holds a NUL byte, which no program can
  // receive.
  Errno system_error;
  // Ready to show: the system error text, or what was wrong with the arguments.
  std::string reason;
};

// Receives the bytes of one output stream of a child as they arrive. Returning false stops the
// run: whatever the sink keeps is its own, so a caller bounds its memory here.
using StreamSink = std::function<bool(std::string_view)>;

// A child whose two output streams are captured, started without waiting for it, so that
// several can run at once: poll_children drains the pipes of all of them together, and finish()
// collects the exit status of one whose streams have both ended. Destroying a child that was
// not finished kills and reaps it.
class CapturedChild {
 public:
  // Starts `argv` (argv[0] is looked up on PATH unless it holds a slash) with standard input from
  // the null device; each output stream goes to its sink as it arrives. The child leads a
  // process group of its own: a signal passed on, and a kill, reach everything in that group,
  // so that what it started in the background ends with it.
  static std::expected<CapturedChild, ProcessError> start(const std::vector<std::string>& argv,
                                                          StreamSink output, StreamSink error);

  CapturedChild(CapturedChild&&) noexcept;
  CapturedChild& operator=(CapturedChild&&) noexcept;
  CapturedChild(const CapturedChild&) = delete;
  CapturedChild& operator=(const CapturedChild&) = delete;
  ~CapturedChild();

  // Whether there is nothing more to read: both streams have ended, or reading failed, or a
  // sink refused more.
  bool drained() const;

  // Reads this child's streams alone until it is drained.
  void drain();

  // Once drained: waits for the child to exit. When reading failed, the child is killed and the
  // run fails at the stage `collect`; when a sink returned false, at the stage `stopped` (error
  // ECANCELED).
  std::expected<ExitStatus, ProcessError> finish();

 private:
  struct State;
  explicit CapturedChild(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend void poll_children(std::span<CapturedChild* const> children);
};

// Waits until a pipe of one of `children` that is not drained yet has data or has ended, and
// hands what is there to that child's sink. Children that are drained already are passed over.
// Should polling itself fail, every child given is drained with that failure.
void poll_children(std::span<CapturedChild* const> children);

// Runs `argv` in the tool's own terminal (standard streams, environment and working directory
// inherited, and the tool's process group, which the terminal treats as its foreground) and
// waits for it. Meanwhile the tool ignores SIGINT and SIGQUIT, as system() does,
// so that Ctrl-C reaches only the child and the caller still gets to clean up; the previous
// dispositions are restored before it returns.
std::expected<ExitStatus, ProcessError> run_in_terminal(const std::vector<std::string>& argv);

// The longest single argument the system passes to a new program, in bytes (without the
// terminating NUL). On Linux this is 32 pages less one byte.
std::size_t max_argument_length();

// The most bytes that the arguments and the environment may take together.
std::size_t max_arguments_size();

// How many processors are online now (at least 1): how many children can run side by side.
std::size_t online_processors();

// How many more descriptors this process may open now: the soft RLIMIT_NOFILE less the
// descriptors open at this moment. Effectively unbounded where there is no limit.
std::size_t free_descriptors();

// Turns core files off for this run and the children it starts: the soft RLIMIT_CORE becomes 0
// (the hard limit stays, for a child that wants its own back), so that a crash never writes key
// material to disk.
std::expected<void, Errno> turn_off_core_files();

// Marks this process as holding secrets: not dumpable, so no core file whatever the limit, and
// no other process of the same user may attach to it or read its memory. A program it starts is
// dumpable again, as execve makes it.
void keep_memory_private();

}  // namespace kestrov::os
