// Signing keys on PKCS#11 tokens (smartcards, USB keys, HSMs), as a signing_key "pkcs11:" URI
// names them. The token is opened only when a text has been accepted and logged into at most
// once per run, with the PIN from the sources of core/pin_supply.hpp, in their order. A wrong PIN
// is never tried again: each try counts down the token's tries, so the run ends and says so.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/signing_key.hpp"
#include "crypto/pkcs11_key.hpp"
#include "crypto/rsa_public_key.hpp"

namespace kestrov::core {

class PinSupply;

class TokenKey {
 public:
  // Opens the key `uri` names and logs in to its token when the token wants a login. Fails with
  // "Failed to use signing key: " and why: the URI, its module, a URI that matches no token or
  // several (or no key or several: each candidate listed as a URI of its own), a wrong or locked
  // PIN, a PIN file that will not do, a key outside 2048 to 4096 bits. Without a PIN source and
  // no one to ask: "token 'LABEL' needs a PIN and there is no terminal to ask for it: set
  // KESTROV_PIN or pin-source"; Ctrl-C at the prompt ends the run as at any prompt.
  static Outcome<TokenKey> open(std::string_view uri, Unlock unlock);

  TokenKey(TokenKey&&) noexcept;
  TokenKey& operator=(TokenKey&&) noexcept;
  ~TokenKey();

  const crypto::RsaPublicKey& public_key() const { return public_key_; }

  // The token's RSASSA-PKCS1-v1_5 SHA-256 signature of `message`, checked with the public key.
  // A key that wants a login per signature gets the PIN of the run's login again, without
  // asking. Fails with "Failed to sign content: " and what failed.
  Result<std::string> sign(std::string_view message);

 private:
  TokenKey(crypto::Pkcs11Key key, crypto::RsaPublicKey public_key, std::unique_ptr<PinSupply> pin);

  crypto::Pkcs11Key key_;
  crypto::RsaPublicKey public_key_;
  std::unique_ptr<PinSupply> pin_;
};

// The public half of the key `uri` names, for `pubkey`: read without a login where the token
// shows it (its public object, usually), else after a login with the PIN found as for signing.
// Fails as TokenKey::open does.
Outcome<crypto::RsaPublicKey> token_public_key(std::string_view uri, Unlock unlock);

// The public half of the key `uri` names without any login, for the commands that never ask
// and never spend a PIN try (`verify`, `check --verify`). A token that shows the key only after
// a login fails with "Failed to use signing key: token 'LABEL' shows its public keys only after
// a login; give the public key itself (kestrov pubkey writes it)" and the other failures of
// TokenKey::open.
Result<crypto::RsaPublicKey> token_public_key_without_login(std::string_view uri);

}  // namespace kestrov::core
