#include "commands/common.hpp"

#include "constants.hpp"
#include "os/files.hpp"

namespace kestrov {

std::string marker_of(const core::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

Outcome<void> write_report(core::Stream stream, std::string_view text, int status) {
  if (!core::write_to(stream, text)) return std::unexpected(core::write_failure_stop(status));
  return {};
}

Outcome<void> report_error(const Message& message, int status) {
  return write_report(core::Stream::error, "Error: " + render(message) + "\n", status);
}

Outcome<void> report_success(std::string_view line, bool on_stderr) {
  return write_report(on_stderr ? core::Stream::error : core::Stream::output,
                      "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
