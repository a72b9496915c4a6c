/*
 * Chooses among three kinds of signing key by the prefix of the configured string, and gives
 * callers one way to sign and to read the public half. SigningKey::open asks key_route for the
 * kind, has the matching opener do the unlocking, and wraps the result in Held, a variant behind a
 * pointer. From then on sign and public_key dispatch on what the variant holds.
 */
#include "core/signing_key.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "constants.hpp"
#include "core/agent_key.hpp"
#include "core/crypto_words.hpp"
#include "core/log.hpp"
#include "core/private_key.hpp"
#include "core/token_key.hpp"
#include "crypto/pkcs11_key.hpp"
#include "crypto/secret_bytes.hpp"
#include "crypto/ssh_agent_key.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view PARSE_PREFIX = "Failed to parse private key: ";

Message parse_error(std::string_view reason) {
  return error_message(std::string(PARSE_PREFIX) + std::string(reason));
}

// The buffer gets its full size first, since the key writes the signature in place through `out`:
// 256 bytes for a 2048-bit modulus.
Result<std::string> sign_with_key_file(const crypto::RsaPrivateKey& key, std::string_view message) {
  std::string signature(key.modulus_length(), '\0');
  const std::span<unsigned char> out(reinterpret_cast<unsigned char*>(signature.data()),
                                     signature.size());
  if (auto signed_ok = key.sign_sha256(crypto::bytes_of(message), out); !signed_ok) {
    return std::unexpected(error_message(std::string(SIGN_PREFIX) + describe(signed_ok.error())));
  }
  return signature;
}

}  // namespace

// The match is exact to the case, so "PKCS11:x" is taken for a file path, as is an empty value.
KeyRoute key_route(std::string_view signing_key) {
  if (signing_key.starts_with(crypto::PKCS11_URI_PREFIX)) return KeyRoute::token;
  if (signing_key.starts_with(crypto::SSH_AGENT_KEY_PREFIX)) return KeyRoute::agent;
  return KeyRoute::file;
}

struct SigningKey::Held {
  std::variant<crypto::RsaPrivateKey, TokenKey, AgentKey> key;
};

SigningKey::SigningKey(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Defaulted here, where Held is complete, because destroying a unique_ptr needs that. A moved-from
// SigningKey holds null, so neither sign nor public_key may be called on it.
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Outcome<SigningKey> SigningKey::open(const std::optional<std::string>& signing_key, Unlock unlock) {
  if (!signing_key) {
    return std::unexpected(Stop{parse_error("no signing key configured ('signing_key')")});
  }
  switch (key_route(*signing_key)) {
    case KeyRoute::token: return open_token_key(*signing_key, unlock);
    case KeyRoute::agent: return open_agent_key(*signing_key);
    case KeyRoute::file: break;
  }
  auto opened = open_private_key_file(*signing_key, unlock.secrets, unlock.questions);
  if (!opened) return std::unexpected(opened.error());
  log_debug(TARGET_UTILS, "Parsed private key");
  return SigningKey(std::make_unique<Held>(Held{std::move(opened->key)}));
}

const crypto::RsaPublicKey& SigningKey::public_key() const {
  // The spelled-out return type matters: a deduced one would copy the key and leave the caller a
  // dangling reference.
  return std::visit([](const auto& key) -> const crypto::RsaPublicKey& { return key.public_key(); },
                    held_->key);
}

Outcome<SigningKey> SigningKey::open_token_key(std::string_view uri, Unlock unlock) {
  auto key = TokenKey::open(uri, unlock);
  // Passed on as it is, since it may be the stop of a PIN prompt and not just a message.
  if (!key) return std::unexpected(key.error());
  return SigningKey(std::make_unique<Held>(Held{std::move(*key)}));
}

Outcome<SigningKey> SigningKey::open_agent_key(std::string_view reference) {
  auto key = AgentKey::open(reference);
  if (!key) return std::unexpected(Stop{key.error()});
  return SigningKey(std::make_unique<Held>(Held{std::move(*key)}));
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  // A token and an agent keep a session or a connection open, which signing uses: hence the
  // key is reached through the pointer, not as a constant.
  return std::visit(
      [&](auto& key) -> Result<std::string> {
        // decltype(key) is a reference, which decay_t strips; otherwise the comparison would never
        // hold.
        if constexpr (std::is_same_v<std::decay_t<decltype(key)>, crypto::RsaPrivateKey>) {
          return sign_with_key_file(key, message);
        } else {
          return key.sign(message);
        }
      },
      held_->key);
}

}  // namespace kestrov::core
