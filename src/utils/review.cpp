#include "utils/review.hpp"

namespace kestrov::utils {

Outcome<void> validate_content(const std::string& validator, std::string& content, std::string_view marker) {
  (void)validator, (void)content, (void)marker;
  return std::unexpected(Stop{error_message("Validation is not built yet")});
}

}  // namespace kestrov::utils
