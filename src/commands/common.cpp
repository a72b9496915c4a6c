#include "commands/common.hpp"

#include <unistd.h>

#include "constants.hpp"
#include "os/files.hpp"

namespace kestrov {

std::string marker_of(const core::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

void report_error(const Message& message) {
  (void)os::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
}

void report_success(std::string_view line) {
  (void)os::write_all(STDOUT_FILENO, "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
