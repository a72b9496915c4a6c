// Signing a limit file content. The key file is read and checked anew on every call, and every
// copy of its bytes is wiped before the call returns: the key must never outlive the signing or
// reach a log, a message or a file.
#include "utils/signing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <span>
#include <vector>

#include "constants.hpp"
#include "platform/files.hpp"
#include "platform/rsa_key.hpp"
#include "utils/log.hpp"
#include "utils/signature.hpp"

namespace kestrov::utils {
namespace {

constexpr std::string_view PARSE_PREFIX = "Failed to parse private key: ";
constexpr std::string_view SIGN_PREFIX = "Failed to sign content: ";

// No key file of the accepted sizes comes near this; a larger file (or a device that never ends)
// is refused before it is read into memory.
constexpr std::size_t MAX_KEY_FILE_SIZE = 1 << 20;

// Key bytes that are wiped when they go out of scope.
class KeyBytes {
 public:
  explicit KeyBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  platform::ByteView view() const {
    return {reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::string bytes_;
};

Message parse_error(std::string_view reason) { return error_message(std::string(PARSE_PREFIX) + std::string(reason)); }

Result<platform::RsaPrivateKey> load_key(const std::optional<std::string>& signing_key) {
  if (!signing_key) return std::unexpected(parse_error("no signing key configured ('signing_key')"));
  auto bytes = platform::read_file(*signing_key, MAX_KEY_FILE_SIZE);
  if (!bytes) return std::unexpected(parse_error(platform::system_error_text(bytes.error())));
  const KeyBytes der(std::move(*bytes));
  auto key = platform::RsaPrivateKey::from_pkcs8_der(der.view());
  if (!key) return std::unexpected(parse_error(platform::rejection_word(key.error())));
  return std::move(*key);
}

std::string base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // room for EVP_EncodeBlock's NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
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
  const std::string content_part = split_signature(content, marker).content_part;

  const auto key = load_key(signing_key);
  if (!key) return std::unexpected(key.error());
  log_debug(TARGET_UTILS, "Parsed private key");

  std::vector<unsigned char> signature(key->modulus_length(), 0);
  const platform::ByteView message(reinterpret_cast<const unsigned char*>(content_part.data()), content_part.size());
  if (auto signed_ok = key->sign_sha256(message, signature); !signed_ok) {
    return std::unexpected(error_message(std::string(SIGN_PREFIX) + signed_ok.error()));
  }
  log_debug(TARGET_UTILS, "Signed content");

  const std::string encoded = base64(signature);
  log_debug(TARGET_UTILS, "Signature (base64): " + encoded);
  return build_signed_content(content_part, marker, encoded);
}

}  // namespace kestrov::utils
