// The debug log: with --debug, the steps of a run are written one line each, as a UTC timestamp
// with milliseconds, "DEBUG", the target in brackets and the message, in one write. Without it
// nothing is logged; no other level exists, since the tool has nothing else to log.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestrov::core {

// Turns the debug lines on for the rest of the run.
void enable_debug_log();

// Sends log lines to standard error from now on, for a run whose standard output carries data
// (signed bytes, a public key) that a log line would corrupt.
void log_to_stderr();

// Whether debug lines are written, for a caller whose message is costly to build.
bool debug_enabled();

// Writes one debug line when they are on. A line that cannot be written does not stop the step
// that logs it; the run then ends with status 1 (core/output.hpp).
void log_debug(std::string_view target, std::string_view message);

// The debug line for a record, line feed included: "YYYY-MM-DDTHH:MM:SS.mmmZ DEBUG [target]
// message", with the label in magenta when `color_on`.
std::string format_debug_line(std::chrono::system_clock::time_point when, std::string_view target,
                              std::string_view message, bool color_on);

// Turns the debug lines off and sends them to standard output again (tests only).
void reset_logger();

}  // namespace kestrov::core
