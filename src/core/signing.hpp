// Signing a limit file content with the run's signing key.
#pragma once

#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/signing_key.hpp"

namespace kestrov::core {

// Removes any signature block, signs the content part (RSASSA-PKCS1-v1_5, SHA-256) with `key`,
// and lays out the signed content. Nothing of the key is logged, shown or kept.
Result<std::string> sign_content(std::string_view content, std::string_view marker,
                                 const SigningKey& key);

}  // namespace kestrov::core
