#include "utils/signing.hpp"

namespace kestrov::utils {

Result<std::string> sign_content(std::string_view content, std::string_view marker,
                                 const std::optional<std::string>& signing_key) {
  (void)content, (void)marker, (void)signing_key;
  return std::unexpected(error_message("Signing is not built yet"));
}

}  // namespace kestrov::utils
