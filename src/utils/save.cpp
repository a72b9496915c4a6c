/*
 * Turns down each save request with an error and leaves the destination untouched.
 */
#include "utils/save.hpp"

namespace kestrov::utils {

Outcome<void> save_content(const std::string& destination, const std::string& content, bool inline_editing) {
  (void)destination, (void)content, (void)inline_editing;
  return std::unexpected(Stop{error_message("Saving is not built yet")});
}

}  // namespace kestrov::utils
