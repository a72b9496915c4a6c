// The words users see for what goes wrong with a key that signs outside the process: a key on a
// PKCS#11 token, a key in an SSH agent, and the PIN file of a token. The one place their error
// values become text. Each is lower case, without a final full stop, to follow a message's
// prefix; where it lists candidates (tokens, keys, the keys an agent holds), each follows on a
// line of its own, indented by two spaces, ready to be copied into signing_key. Labels, URIs,
// paths and comments come from outside and are escaped for display.
#pragma once

#include <string>
#include <string_view>

#include "crypto/pin_source.hpp"
#include "crypto/pkcs11_key.hpp"
#include "crypto/ssh_agent_key.hpp"

namespace kestrov::core {

// `uri` as it may be shown or logged: every pin-value attribute has its value replaced by
// "***", so that a PIN written into signing_key never reaches a screen or a log.
std::string uri_without_pin(std::string_view uri);

// "the pkcs11: URI matches 2 tokens; add token= or serial=" and the tokens, "no PKCS#11 module
// named 'X' is registered; registered: A, B", "wrong PIN for token 'LABEL'; only a few tries are
// left", ... `uri` is the URI that was given, for the words about a URI that does not parse.
std::string describe(const crypto::Pkcs11Error& error, std::string_view uri);

// "SSH_AUTH_SOCK is not set", "no key in the agent matches SHA256:... (ssh-add -l lists them)"
// and the keys it holds, "the agent refused to sign", ...
std::string describe(const crypto::SshAgentError& error);

// "the PIN file PATH can be read or changed by others (mode 0644): chmod 600 PATH", ...
std::string describe(const crypto::PinSourceError& error);

// "token 'LABEL' needs a PIN and there is no terminal to ask for it: set KESTROV_PIN or
// pin-source": why a run with no one to ask cannot log in.
std::string no_pin_words(std::string_view token_label);

}  // namespace kestrov::core
