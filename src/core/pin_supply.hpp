// Where the PIN of a PKCS#11 token comes from, in the order users are told: the first source
// that has one gives it.
//   1. pin-value in the URI,
//   2. the file that the URI's pin-source=file:... names (refused when others may read it),
//   3. KESTROV_PIN, taken out of the environment at start,
//   4. a prompt on the terminal, with echo off: "Enter PIN for token 'LABEL': ".
// A token with a PIN pad of its own is logged into without asking for any of them; the token
// never asks twice for one login, since a wrong PIN is never tried again.
#pragma once

#include <optional>

#include "core/message.hpp"
#include "core/signing_key.hpp"
#include "crypto/pkcs11_key.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::core {

class PinSupply {
 public:
  // Whether a PIN, once found, is given again: for one key, to the logins it may want before
  // each signature, without asking again; for a listing of many tokens never, since tokens
  // seldom share a PIN.
  enum class Reuse { whole_run, never };

  PinSupply(Unlock unlock, Reuse reuse) : unlock_(unlock), reuse_(reuse) {}
  PinSupply(const PinSupply&) = delete;
  PinSupply& operator=(const PinSupply&) = delete;

  // The callback a token asks through; it refers to this object, which must outlive it. Before
  // a PIN is used it warns (where the questions are asked) when the token reports few tries
  // left. It gives no PIN when a source failed or the prompt ended the run, and none after
  // that: take_stop() then says why.
  crypto::PinCallback callback();

  // What ended the search for a PIN, if anything did: "Failed to use signing key: " and why a
  // PIN file will not do, the prompt's refusal ("token 'LABEL' needs a PIN and there is no
  // terminal to ask for it: set KESTROV_PIN or pin-source"), or Ctrl-C at the prompt.
  std::optional<Stop> take_stop();

 private:
  Outcome<crypto::SecretBytes> find(const crypto::PinRequest& request) const;

  Unlock unlock_;
  Reuse reuse_;
  std::optional<crypto::SecretBytes> pin_;
  std::optional<Stop> stop_;
};

}  // namespace kestrov::core
