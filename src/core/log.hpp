// The process-wide leveled logger. A log line is a UTC timestamp with milliseconds, the level
// label padded to five characters, the target in brackets and the message, written to standard
// output in one write.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/message.hpp"

namespace kestrov::core {

enum class Level { error = 1, warn, info, debug, trace };

// Installs the logger with `filter` as the least severe level still printed. Fails when a
// logger is already installed.
Result<void> init_logger(Level filter);

// Sends log lines to standard error from now on, for a run whose standard output carries data
// (signed bytes, a public key) that a log line would corrupt.
void log_to_stderr();

// Whether a record at `level` would be printed; false before init_logger.
bool log_enabled(Level level);

// Writes one log line when `level` passes the filter. Write failures are ignored.
void log(Level level, std::string_view target, std::string_view message);

inline void log_debug(std::string_view target, std::string_view message) {
  log(Level::debug, target, message);
}

// The log line for a record, line feed included.
std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message, bool color_on);

// Removes the installed logger (tests only).
void reset_logger();

}  // namespace kestrov::core
