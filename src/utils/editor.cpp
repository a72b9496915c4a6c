/*
 * Ignores the text it is given and answers with an error.
 */
#include "utils/editor.hpp"

namespace kestrov::utils {

Result<std::string> edit_content(const std::string& text) {
  (void)text;
  return std::unexpected(error_message("Editing is not built yet"));
}

}  // namespace kestrov::utils
