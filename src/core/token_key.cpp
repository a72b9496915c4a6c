#include "core/token_key.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "constants.hpp"
#include "core/hardware_key_words.hpp"
#include "core/log.hpp"
#include "core/pin_supply.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

Message use_error(std::string_view reason) {
  return error_message(std::string(USE_KEY_PREFIX) + std::string(reason));
}

// The stop for a failure of the token route: the PIN search's own when it ended the run, else
// `prefix` and the words for `error`.
Stop token_failure(PinSupply& pin, const crypto::Pkcs11Error& error, std::string_view uri,
                   std::string_view prefix) {
  if (auto stop = pin.take_stop()) return std::move(*stop);
  return error_message(std::string(prefix) + describe(error, uri));
}

// The key `uri` names on its token, not yet logged into.
Outcome<crypto::Pkcs11Key> open_key(std::string_view uri) {
  auto key = crypto::Pkcs11Key::open(uri);
  if (!key) return std::unexpected(Stop{use_error(describe(key.error(), uri))});
  log_debug(TARGET_UTILS, "Opened token '" + text::display_line(key->token_label()) + "' for " +
                              text::display_line(uri_without_pin(uri)));
  return std::move(*key);
}

// Whether what the token shows before a login already settles that the URI will not do: it
// matches several keys, or a key the tool does not sign with. Said before a PIN is asked, which
// would only spend a try.
bool settled_before_login(const std::expected<crypto::RsaPublicKey, crypto::Pkcs11Error>& seen) {
  return !seen && (std::holds_alternative<crypto::pkcs11_error::ManyKeys>(seen.error()) ||
                   std::holds_alternative<crypto::pkcs11_error::KeyRefused>(seen.error()));
}

// Logs in to the token of `key` when it wants a login, telling the user first when the token has
// a PIN pad of its own.
Outcome<void> log_in(crypto::Pkcs11Key& key, PinSupply& pin, std::string_view uri, Unlock unlock) {
  if (!key.needs_login()) return {};
  if (key.protected_authentication_path()) {
    unlock.questions.note("Enter the PIN of token '" + text::display_line(key.token_label()) +
                          "' on its PIN pad\n");
  }
  if (auto logged_in = key.log_in(pin.callback()); !logged_in) {
    return std::unexpected(token_failure(pin, logged_in.error(), uri, USE_KEY_PREFIX));
  }
  log_debug(TARGET_UTILS, "Logged in to token '" + text::display_line(key.token_label()) + "'");
  return {};
}

}  // namespace

TokenKey::TokenKey(crypto::Pkcs11Key key, crypto::RsaPublicKey public_key,
                   std::unique_ptr<PinSupply> pin)
    : key_(std::move(key)), public_key_(std::move(public_key)), pin_(std::move(pin)) {}
TokenKey::TokenKey(TokenKey&&) noexcept = default;
TokenKey& TokenKey::operator=(TokenKey&&) noexcept = default;
TokenKey::~TokenKey() = default;

Outcome<TokenKey> TokenKey::open(std::string_view uri, Unlock unlock) {
  auto key = open_key(uri);
  if (!key) return std::unexpected(key.error());
  auto pin = std::make_unique<PinSupply>(unlock, PinSupply::Reuse::whole_run);
  if (auto seen = key->public_key({}); settled_before_login(seen)) {
    return std::unexpected(Stop{use_error(describe(seen.error(), uri))});
  }
  if (auto logged_in = log_in(*key, *pin, uri, unlock); !logged_in) {
    return std::unexpected(logged_in.error());
  }
  // Logged in, the token shows its private keys: the one the URI names, and its public half.
  auto public_key = key->public_key(pin->callback());
  if (!public_key)
    return std::unexpected(token_failure(*pin, public_key.error(), uri, USE_KEY_PREFIX));
  return TokenKey(std::move(*key), std::move(*public_key), std::move(pin));
}

Result<std::string> TokenKey::sign(std::string_view message) {
  auto signature = key_.sign_sha256(crypto::bytes_of(message), pin_->callback());
  if (!signature) {
    Stop stop = token_failure(*pin_, signature.error(), "", SIGN_PREFIX);
    if (auto* failure = std::get_if<Message>(&stop)) return std::unexpected(std::move(*failure));
    // Ctrl-C at the prompt of a login that the key wanted for this signature alone: signing
    // cannot end the run the way a prompt does, so it fails.
    return std::unexpected(
        error_message(std::string(SIGN_PREFIX) + "interrupted at the PIN prompt"));
  }
  log_debug(TARGET_UTILS, "Signed with " + std::string(key_.last_mechanism()));
  return std::move(*signature);
}

Outcome<crypto::RsaPublicKey> token_public_key(std::string_view uri, Unlock unlock) {
  auto key = open_key(uri);
  if (!key) return std::unexpected(key.error());
  PinSupply pin(unlock, PinSupply::Reuse::whole_run);
  auto seen = key->public_key({});
  const auto* hidden = seen ? nullptr : std::get_if<crypto::pkcs11_error::NoPin>(&seen.error());
  if (hidden == nullptr) {
    if (!seen) return std::unexpected(Stop{use_error(describe(seen.error(), uri))});
    return std::move(*seen);
  }
  if (auto logged_in = log_in(*key, pin, uri, unlock); !logged_in) {
    return std::unexpected(logged_in.error());
  }
  auto public_key = key->public_key(pin.callback());
  if (!public_key)
    return std::unexpected(token_failure(pin, public_key.error(), uri, USE_KEY_PREFIX));
  return std::move(*public_key);
}

Result<crypto::RsaPublicKey> token_public_key_without_login(std::string_view uri) {
  auto key = crypto::Pkcs11Key::open(uri);
  if (!key) return std::unexpected(use_error(describe(key.error(), uri)));
  auto seen = key->public_key({});
  if (seen) return std::move(*seen);
  if (const auto* hidden = std::get_if<crypto::pkcs11_error::NoPin>(&seen.error())) {
    return std::unexpected(
        use_error("token '" + text::display_line(hidden->token_label) +
                  "' shows its public keys only after a login; give the public key itself (kestrov "
                  "pubkey writes it)"));
  }
  return std::unexpected(use_error(describe(seen.error(), uri)));
}

}  // namespace kestrov::core
