// Signing a limit file content. The key file is read and checked anew on every call, into memory
// that is wiped before the call returns: the key must never outlive the signing or reach a log,
// a message or a file. The content part is signed where it lies in the content, not copied.
#include "core/signing.hpp"

#include <vector>

#include "constants.hpp"
#include "core/crypto_words.hpp"
#include "core/log.hpp"
#include "core/signature.hpp"
#include "crypto/base64.hpp"
#include "crypto/key_file.hpp"
#include "crypto/secret_bytes.hpp"
#include "os/files.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view PARSE_PREFIX = "Failed to parse private key: ";
constexpr std::string_view SIGN_PREFIX = "Failed to sign content: ";

Message parse_error(std::string_view reason) {
  return error_message(std::string(PARSE_PREFIX) + std::string(reason));
}

Result<crypto::RsaPrivateKey> load_key(const std::optional<std::string>& signing_key) {
  if (!signing_key)
    return std::unexpected(parse_error("no signing key configured ('signing_key')"));
  const auto der = crypto::read_secret_file(*signing_key, MAX_KEY_FILE_SIZE);
  if (!der) return std::unexpected(parse_error(os::system_error_text(der.error())));
  auto key = crypto::read_private_key_file(der->view());
  if (!key) return std::unexpected(parse_error(rejection_word(key.error())));
  return std::move(*key);
}

}  // namespace

Result<std::string> sign_content(std::string_view content, std::string_view marker,
                                 const std::optional<std::string>& signing_key) {
  // An empty marker cannot be found again, so a block written with it would be signed along
  // with the content the next time.
  if (marker.empty()) {
    return std::unexpected(error_message(std::string(SIGN_PREFIX) +
                                         "the signature marker ('signature_start') is empty"));
  }
  const std::string_view content_part = content_part_of(content, marker);

  const auto key = load_key(signing_key);
  if (!key) return std::unexpected(key.error());
  log_debug(TARGET_UTILS, "Parsed private key");

  std::vector<unsigned char> signature(key->modulus_length(), 0);
  if (auto signed_ok = key->sign_sha256(crypto::bytes_of(content_part), signature); !signed_ok) {
    return std::unexpected(error_message(std::string(SIGN_PREFIX) + describe(signed_ok.error())));
  }
  log_debug(TARGET_UTILS, "Signed content");

  const std::string encoded = crypto::base64_encode(signature);
  log_debug(TARGET_UTILS, "Signature (base64): " + encoded);
  return build_signed_content(content_part, marker, encoded);
}

}  // namespace kestrov::core
