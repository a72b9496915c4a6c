#include "commands/common.hpp"

#include <unistd.h>

#include "constants.hpp"
#include "os/files.hpp"

namespace kestrov {

std::string marker_of(const core::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

Result<std::optional<core::Config>> read_config_if_present(const core::ConfigPath& config_file) {
  if (!config_file.given) {
    const auto& fallback = config_file.default_file;
    if (!fallback || !os::path_exists(*fallback)) return std::nullopt;
  }
  auto config = core::read_config(config_file);
  if (!config) return std::unexpected(config.error());
  return std::move(*config);
}

void report_error(const Message& message) {
  (void)os::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
}

void report_success(std::string_view line, bool on_stderr) {
  (void)os::write_all(on_stderr ? STDERR_FILENO : STDOUT_FILENO,
                      "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
