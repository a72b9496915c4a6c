/*
 * Writes to the two standard streams and remembers what went wrong. Each stream keeps its own
 * failure, which blocks further writes to it, while the first failure of either is kept apart for
 * the end of the run. finish_output must come after the last write to standard output, because it
 * may close the descriptor before it tells that failure and settles the status.
 */
#include "core/output.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "constants.hpp"
#include "os/files.hpp"

namespace kestrov::core {
namespace {

struct StreamState {
  std::optional<os::Errno> failure;
  bool written = false;
};

std::array<StreamState, 2> g_streams;
std::optional<WriteFailure> g_first_failure;

StreamState& state_of(Stream stream) { return g_streams[stream == Stream::output ? 0 : 1]; }

int descriptor_of(Stream stream) {
  return stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
}

// The first failure is not replaced: if standard error fails before standard output, the later one
// changes no message.
void remember(Stream stream, os::Errno error) {
  state_of(stream).failure = error;
  if (!g_first_failure) g_first_failure = WriteFailure{stream, error};
}

}  // namespace

std::expected<void, WriteFailure> write_to(Stream stream, std::string_view text) {
  StreamState& state = state_of(stream);
  if (state.failure) return std::unexpected(WriteFailure{stream, *state.failure});
  if (auto written = os::write_all(descriptor_of(stream), text); !written) {
    remember(stream, written.error());
    return std::unexpected(WriteFailure{stream, written.error()});
  }
  // Empty text does not count, so a run that wrote nothing leaves standard output unclosed.
  state.written = state.written || !text.empty();
  return {};
}

Stop write_failure_stop(int status) { return Reported{most_serious_status(status, STATUS_FAILED)}; }

std::optional<Message> write_failure_message(const WriteFailure& failure) {
  if (failure.stream == Stream::error || failure.error == os::Errno{EPIPE}) return std::nullopt;
  return error_message("Failed to write to standard output: " +
                       os::system_error_text(failure.error));
}

int finish_output(int status) {
  StreamState& output = state_of(Stream::output);
  if (output.written && !output.failure) {
    // An interrupted close is not taken as lost output. errno is read at once, before another call
    // can change it.
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR) remember(Stream::output, os::Errno::last());
  }
  if (!g_first_failure) return status;
  // The result of this write can be dropped, since the status returned below already accounts for
  // a failure.
  if (auto message = write_failure_message(*g_first_failure))
    (void)write_to(Stream::error, "Error: " + render(*message) + "\n");
  return most_serious_status(status, STATUS_FAILED);
}

void reset_output() {
  g_streams = {};
  g_first_failure.reset();
}

}  // namespace kestrov::core
