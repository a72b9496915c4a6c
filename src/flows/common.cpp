#include "flows/common.hpp"

#include <unistd.h>

#include "constants.hpp"
#include "platform/files.hpp"

namespace kestrov {

std::string marker_of(const utils::Config& config) {
  return config.signature_start.value_or(std::string(DEFAULT_SIGNATURE_START));
}

void report_success(std::string_view line) {
  (void)platform::write_all(STDOUT_FILENO, "\n" + paint(line, Color::green) + "\n");
}

}  // namespace kestrov
