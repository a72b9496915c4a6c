/*
 * Holds what several flows share: the signature marker, a configuration that may be absent, and
 * the lines that report how a run ended.
 */
#include "flows/common.hpp"

#include <unistd.h>

#include "constants.hpp"
#include "platform/files.hpp"

namespace kestrov {

std::string marker_of(const utils::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

Result<std::optional<utils::Config>> read_config_if_present(const std::optional<std::string>& config_file) {
  // Only the default file may be missing without an error; a path the caller names goes straight
  // to read_config, whether it exists or not.
  if (!config_file) {
    const auto& fallback = utils::default_config_file();
    if (!fallback || !platform::path_exists(*fallback)) return std::nullopt;
  }
  auto config = utils::read_config(config_file);
  if (!config) return std::unexpected(config.error());
  return std::move(*config);
}

void report_error(const Message& message) {
  (void)platform::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
}

void report_success(std::string_view line) {
  (void)platform::write_all(STDOUT_FILENO, "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
