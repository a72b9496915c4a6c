// Signing a limit file content with the RSA key named by `signing_key`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/message.hpp"

namespace kestrov::core {

// Removes any signature block, signs the content part (RSASSA-PKCS1-v1_5, SHA-256) with the
// PKCS#8 DER key read anew from `signing_key`, and lays out the signed content. The key is never
// logged, shown or kept.
Result<std::string> sign_content(std::string_view content, std::string_view marker,
                                 const std::optional<std::string>& signing_key);

}  // namespace kestrov::core
