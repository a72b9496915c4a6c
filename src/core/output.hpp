// The run's standard output and standard error, written only through here so that every write
// is checked: a run whose output did not arrive must never end as though it had. The first
// failure is kept until the run ends, so that a writer that cannot stop the run itself (a log
// line, the record of a question) still decides its status; a writer that can stop it does, with
// write_failure_stop().
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "core/message.hpp"
#include "os/system_error.hpp"

namespace kestrov::core {

enum class Stream { output, error };

// A write to `stream` that did not go through whole.
struct WriteFailure {
  Stream stream;
  os::Errno error;
  friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
};

// Writes all of `text` to `stream`. Once a write to a stream has failed, nothing more is written
// to it: each later write there fails the same way, so that no output goes on past a gap.
std::expected<void, WriteFailure> write_to(Stream stream, std::string_view text);

// How a command ends once a write has failed: quietly, with the more serious of `status` and 1,
// since the failure itself is told once, when the run ends (finish_output).
Stop write_failure_stop(int status);

// What a failed write is told as: "Failed to write to standard output: " and the system error
// text. Nothing for a reader that went away (EPIPE, as behind `| head`), which is no news to the
// one who closed it, nor for standard error, where the words could not be written either.
std::optional<Message> write_failure_message(const WriteFailure& failure);

// Ends the run's output and gives the status it ends with: `status`, or 1 when a write failed
// (the more serious one is kept), with the failure told on standard error as
// write_failure_message() words it. Standard output is closed first when anything was written
// to it, since a file system may report a deferred write failure only then.
int finish_output(int status);

// Forgets the failures and what was written (tests only).
void reset_output();

}  // namespace kestrov::core
