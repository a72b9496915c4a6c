#include "core/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "os/files.hpp"

namespace kestrov::core {
namespace {

std::optional<Level> g_filter;
int g_output = STDOUT_FILENO;

ColoredText label(Level level) {
  switch (level) {
    case Level::error: return {"ERROR", Color::red};
    case Level::warn: return {"WARN ", Color::yellow};
    case Level::info: return {"INFO ", Color::cyan};
    case Level::debug: return {"DEBUG", Color::magenta};
    case Level::trace: return {"TRACE", std::nullopt};
  }
  return {"TRACE", std::nullopt};
}

}  // namespace

Result<void> init_logger(Level filter) {
  if (g_filter) {
    return std::unexpected(error_message(
        "Failed to initialize logger: attempted to set a logger after the logging system was "
        "already initialized"));
  }
  g_filter = filter;
  return {};
}

void log_to_stderr() { g_output = STDERR_FILENO; }

bool log_enabled(Level level) {
  return g_filter && level != Level::trace && static_cast<int>(level) <= static_cast<int>(*g_filter);
}

void log(Level level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  const std::string line =
      format_log_line(std::chrono::system_clock::now(), level, target, message, color_enabled());
  (void)os::write_all(g_output, line);
}

std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message, bool color_on) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  (void)gmtime_r(&t, &utc);
  char stamp[96];
  (void)std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                      static_cast<int>(millis));
  std::string line = stamp;
  line += ' ';
  line += render(label(level), color_on);
  line += " [";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void reset_logger() {
  g_filter.reset();
  g_output = STDOUT_FILENO;
}

}  // namespace kestrov::core
