#include "commands/common.hpp"

#include <unistd.h>

#include "constants.hpp"
#include "core/limit_files.hpp"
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

Outcome<std::vector<std::string>> files_to_take(const std::vector<std::string>& named,
                                                const std::optional<core::Config>& config,
                                                const core::ConfigPath& config_file) {
  if (!named.empty()) return named;
  if (!config || !config->limit_files) {
    return std::unexpected(
        Stop{UsageError{"the following required arguments were not provided:\n"
                        "  <FILE>..."}});
  }
  const auto place = core::ConfigPlace::of(config_file);
  if (!place) return stop(place.error());
  auto files = core::find_limit_files(*config->limit_files, *place);
  if (!files) return stop(files.error());
  return std::move(*files);
}

void report_error(const Message& message) {
  (void)os::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
}

void report_success(std::string_view line) {
  (void)os::write_all(STDOUT_FILENO, "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
