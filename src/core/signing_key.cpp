#include "core/signing_key.hpp"

#include <utility>
#include <variant>

#include "constants.hpp"
#include "core/crypto_words.hpp"
#include "core/log.hpp"
#include "core/private_key.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view PARSE_PREFIX = "Failed to parse private key: ";
constexpr std::string_view SIGN_PREFIX = "Failed to sign content: ";

Message parse_error(std::string_view reason) {
  return error_message(std::string(PARSE_PREFIX) + std::string(reason));
}

}  // namespace

struct SigningKey::Held {
  std::variant<crypto::RsaPrivateKey> key;
};

SigningKey::SigningKey(std::unique_ptr<Held> held) : held_(std::move(held)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Outcome<SigningKey> SigningKey::open(const std::optional<std::string>& signing_key, Unlock unlock) {
  if (!signing_key) {
    return std::unexpected(Stop{parse_error("no signing key configured ('signing_key')")});
  }
  auto opened = open_private_key_file(*signing_key, unlock.secrets, unlock.questions);
  if (!opened) return std::unexpected(opened.error());
  log_debug(TARGET_UTILS, "Parsed private key");
  return SigningKey(std::make_unique<Held>(Held{std::move(opened->key)}));
}

const crypto::RsaPublicKey& SigningKey::public_key() const {
  return std::visit([](const auto& key) -> const crypto::RsaPublicKey& { return key.public_key(); },
                    held_->key);
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  const auto& key = std::get<crypto::RsaPrivateKey>(held_->key);
  std::string signature(key.modulus_length(), '\0');
  const std::span<unsigned char> out(reinterpret_cast<unsigned char*>(signature.data()),
                                     signature.size());
  if (auto signed_ok = key.sign_sha256(crypto::bytes_of(message), out); !signed_ok) {
    return std::unexpected(error_message(std::string(SIGN_PREFIX) + describe(signed_ok.error())));
  }
  return signature;
}

}  // namespace kestrov::core
