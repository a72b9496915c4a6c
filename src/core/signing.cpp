// Signing a limit file content. The content part is signed where it lies in the content, not
// copied.
#include "core/signing.hpp"

#include "constants.hpp"
#include "core/log.hpp"
#include "core/signature.hpp"
#include "crypto/base64.hpp"

namespace kestrov::core {

Result<std::string> sign_content(std::string_view content, std::string_view marker,
                                 const SigningKey& key) {
  // An empty marker cannot be found again, so a block written with it would be signed along
  // with the content the next time.
  if (marker.empty()) {
    return std::unexpected(
        error_message("Failed to sign content: the signature marker ('signature_start') is empty"));
  }
  const std::string_view content_part = content_part_of(content, marker);

  const auto signature = key.sign(content_part);
  if (!signature) return std::unexpected(signature.error());
  log_debug(TARGET_UTILS, "Signed content");

  const std::string encoded = crypto::base64_encode(crypto::bytes_of(*signature));
  log_debug(TARGET_UTILS, "Signature (base64): " + encoded);
  return build_signed_content(content_part, marker, encoded);
}

}  // namespace kestrov::core
