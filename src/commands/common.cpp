/*
 * Settles which limit files a run works on and sends its report lines out. The reporting helpers
 * all end in write_report, so a failed write comes back as a Stop that the caller has to pass up.
 */
#include "commands/common.hpp"

#include "constants.hpp"
#include "core/limit_files.hpp"
#include "os/files.hpp"

namespace kestrov {

std::string marker_of(const core::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

Outcome<std::vector<std::string>> files_to_take(const std::vector<std::string>& named,
                                                const std::optional<core::Config>& config,
                                                const core::ConfigPath& config_file) {
  // Names win outright: neither the configuration nor its place is looked at, so a failure there
  // cannot stop a run that was given files.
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

Outcome<void> write_report(core::Stream stream, std::string_view text, int status) {
  if (!core::write_to(stream, text)) return std::unexpected(core::write_failure_stop(status));
  return {};
}

// Success here means only that the line was written. The caller must keep `status` itself, as
// SignInPlace::failed does by raising status_ first.
Outcome<void> report_error(const Message& message, int status) {
  return write_report(core::Stream::error, "Error: " + render(message) + "\n", status);
}

Outcome<void> report_success(std::string_view line, bool on_stderr) {
  // No status is passed, so the default 0 applies: sign and template get here only after every
  // earlier step succeeded.
  return write_report(on_stderr ? core::Stream::error : core::Stream::output,
                      "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
