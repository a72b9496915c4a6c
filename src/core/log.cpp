/*
 * Formats debug lines and writes them under two process-wide settings: whether they are on, and
 * which stream takes them. log_debug looks at the switch before it formats anything, then hands
 * the finished line to write_to in a single call. The formatter reads neither setting; time and
 * colour come in as arguments.
 */
#include "core/log.hpp"

#include <cstdio>
#include <ctime>

#include "core/message.hpp"
#include "core/output.hpp"

namespace kestrov::core {
namespace {

bool g_debug = false;
Stream g_output = Stream::output;

}  // namespace

void enable_debug_log() { g_debug = true; }

void log_to_stderr() { g_output = Stream::error; }

bool debug_enabled() { return g_debug; }

void log_debug(std::string_view target, std::string_view message) {
  if (!g_debug) return;
  // A line that cannot be written ends the run with a failure when it ends (core/output.hpp).
  (void)write_to(g_output, format_debug_line(std::chrono::system_clock::now(), target, message,
                                             color_enabled()));
}

std::string format_debug_line(std::chrono::system_clock::time_point when, std::string_view target,
                              std::string_view message, bool color_on) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // Rounds towards the past, so millis stays within 0 to 999 even before 1970: -1 ms becomes
  // second -1 and 999 ms.
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  (void)gmtime_r(&t, &utc);
  // A four-digit year fills 24 characters and the terminating null. tm counts years from 1900 and
  // months from 0, hence the additions below.
  char stamp[96];
  (void)std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec, static_cast<int>(millis));
  std::string line = stamp;
  line += ' ';
  line += render(ColoredText{"DEBUG", Color::magenta}, color_on);
  line += " [";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void reset_logger() {
  g_debug = false;
  g_output = Stream::output;
}

}  // namespace kestrov::core
