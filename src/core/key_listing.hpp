// The signing keys that the PKCS#11 modules and the SSH agent offer, each with the signing_key
// value that names it, for `kestrov keys`: so that nobody has to write a URI by hand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "core/signing_key.hpp"

namespace kestrov::core {

// The fixed prefix of a listing that could not be made at all.
inline constexpr std::string_view LIST_PREFIX = "Failed to list signing keys: ";

struct KeyOffer {
  // One line per key the tool can sign with, for standard output: its fingerprint (as `pubkey
  // --fingerprint` prints it), its size, and the signing_key value that names it; then, for an
  // agent's key with a comment, the comment in parentheses. Token keys first, in the modules'
  // and tokens' order, then the agent's in its order.
  std::vector<std::string> keys;
  // One line each, for standard error: what was not listed and why (a module that failed, a
  // token whose PIN was refused, a key of another kind or size, no agent), and how to see the
  // keys of a token that hides them until a login.
  std::vector<std::string> notes;
};

// Lists the keys of the tokens of every module registered with p11-kit, or of `module` alone (a
// module's path, or the name it is registered under), and of the agent at SSH_AUTH_SOCK. With
// `log_in`, each token that hides its private keys until a login is logged into, each with its
// own PIN (KESTROV_PIN, else asked for that token). Fails only when `module` cannot be used
// ("Failed to list signing keys: "), or at Ctrl-C.
Outcome<KeyOffer> offered_signing_keys(const std::optional<std::string>& module, bool log_in,
                                       Unlock unlock);

}  // namespace kestrov::core
