/*
 * Turns the error variants of token keys, agent keys and PIN files into message text. Each
 * describe() passes its variant to std::visit with a visitor struct that holds one call operator
 * per alternative, so an alternative added without words fails to compile. Small helpers shape the
 * shared parts: quoted names, comma lists, and candidates on lines of their own. Where a public
 * key was refused, the sentence is completed by the describe() for crypto::PublicKeyRefusal. A URI
 * that could carry a PIN passes through uri_without_pin() before it is shown.
 */
#include "core/hardware_key_words.hpp"

#include <variant>
#include <vector>

#include "core/crypto_words.hpp"
#include "core/key_secrets.hpp"
#include "os/system_error.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// 'LABEL', escaped.
std::string quoted(std::string_view text) { return "'" + text::display_line(text) + "'"; }

// One line per candidate, each after a line break and two spaces.
std::string candidate_lines(const std::vector<crypto::Pkcs11Candidate>& candidates) {
  // The break comes before each entry, not after it, so the result can be appended straight to a
  // heading and leaves no empty line at the end. No candidates give "".
  std::string lines;
  for (const auto& candidate : candidates) lines += "\n  " + text::display_line(candidate.uri);
  return lines;
}

// "A, B", or "none".
std::string listed(const std::vector<std::string>& names) {
  // Keeps the sentence whole: without it, a message would stop after "registered: ".
  if (names.empty()) return "none";
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + text::display_line(name);
  return text;
}

// One visit per alternative of Pkcs11Error.
struct Pkcs11Words {
  // Read only by the words for BadUri; callers whose error cannot be that one may pass "". A view
  // is enough, since the visitor lives no longer than the describe() call that makes it.
  std::string_view uri;

  std::string operator()(const crypto::pkcs11_error::LibraryMissing& error) const {
    return "PKCS#11 keys need p11-kit (" + std::string(crypto::P11_KIT_LIBRARY) +
           ", Debian package libp11-kit0): " + text::display_line(error.detail);
  }
  std::string operator()(const crypto::pkcs11_error::BadUri& error) const {
    // Masked first, then escaped and quoted: a URI that does not parse may still have a PIN
    // written in it, and this message repeats the URI in full.
    return quoted(uri_without_pin(uri)) +
           " is not a valid pkcs11: URI: " + text::display_line(error.detail);
  }
  std::string operator()(const crypto::pkcs11_error::NoModule&) const {
    return "the pkcs11: URI names no module: add module-name= (a module registered with p11-kit) "
           "or module-path=";
  }
  std::string operator()(const crypto::pkcs11_error::UnknownModule& error) const {
    return "no PKCS#11 module named " + quoted(error.name) +
           " is registered; registered: " + listed(error.registered);
  }
  std::string operator()(const crypto::pkcs11_error::ModuleFailed& error) const {
    const std::string detail = error.detail.empty() ? "" : ": " + text::display_line(error.detail);
    // Zero is CKR_OK in PKCS#11 and so cannot be the code of a failed call; here it marks a module
    // that could not be loaded, and there is no function or return name to show.
    if (error.rv == 0)
      return "the PKCS#11 module " + quoted(error.module) + " cannot be loaded" + detail;
    return "the PKCS#11 module " + quoted(error.module) + " failed in " + error.function + ": " +
           crypto::pkcs11_return_name(error.rv) + detail;
  }
  std::string operator()(const crypto::pkcs11_error::NoToken& error) const {
    // Without this case the heading would announce a list and end at its colon.
    if (error.tokens.empty()) return "the pkcs11: URI matches no token; the module has no token";
    return "the pkcs11: URI matches no token; the module has these:" +
           candidate_lines(error.tokens);
  }
  std::string operator()(const crypto::pkcs11_error::ManyTokens& error) const {
    return "the pkcs11: URI matches " + std::to_string(error.tokens.size()) +
           " tokens; add token= or serial=" + candidate_lines(error.tokens);
  }
  std::string operator()(const crypto::pkcs11_error::NoKey& error) const {
    const std::string head =
        "no private RSA key on token " + quoted(error.token_label) + " matches the pkcs11: URI";
    // The same care as for tokens: the colon and the list appear only when there are keys to show,
    // and the token's label is named either way.
    if (error.keys.empty()) return head + "; the token shows none";
    return head + "; the token has these:" + candidate_lines(error.keys);
  }
  std::string operator()(const crypto::pkcs11_error::ManyKeys& error) const {
    return "more than one private key matches; add object= or id=" + candidate_lines(error.keys);
  }
  std::string operator()(const crypto::pkcs11_error::NoPin& error) const {
    return no_pin_words(error.token_label);
  }
  std::string operator()(const crypto::pkcs11_error::WrongPin& error) const {
    std::string head = "wrong PIN for token " + quoted(error.token_label);
    // Tested before count_low, so that when both are set the user reads the stronger warning, that
    // the next mistake locks the token.
    if (error.final_try) return head + "; one more wrong PIN locks it";
    if (error.count_low) return head + "; only a few tries are left";
    return head;
  }
  std::string operator()(const crypto::pkcs11_error::PinLocked& error) const {
    return "the PIN of token " + quoted(error.token_label) + " is locked";
  }
  std::string operator()(const crypto::pkcs11_error::NoPublicKey& error) const {
    return "the token gives no public half for " + text::display_line(error.key_uri) +
           " (no CKA_MODULUS and CKA_PUBLIC_EXPONENT on the private key nor a public key with "
           "its id)";
  }
  std::string operator()(const crypto::pkcs11_error::KeyRefused& error) const {
    // The refusal's words begin with an article, so they complete the sentence: "the key
    // pkcs11:... is a 1024-bit RSA key, outside 2048 to 4096 bits".
    return "the key " + text::display_line(error.key_uri) + " is " + describe(error.refusal);
  }
  std::string operator()(const crypto::pkcs11_error::NoMechanism& error) const {
    return "token " + quoted(error.token_label) +
           " signs with neither CKM_SHA256_RSA_PKCS nor CKM_RSA_PKCS";
  }
  std::string operator()(const crypto::pkcs11_error::BadSignature&) const {
    return "the token's signature does not verify with its public key";
  }
};

// One call operator per alternative of SshAgentError. It needs no state, because each error
// carries the socket path, fingerprint or sizes that its words use.
struct SshAgentWords {
  std::string operator()(const crypto::ssh_agent_error::NoSocket&) const {
    return "SSH_AUTH_SOCK is not set";
  }
  std::string operator()(const crypto::ssh_agent_error::BadReference& error) const {
    return quoted(error.reference) +
           " names no key: write ssh-agent:SHA256:... as ssh-add -l prints it";
  }
  std::string operator()(const crypto::ssh_agent_error::ConnectFailed& error) const {
    return "cannot reach the SSH agent at " + text::display_line(error.socket_path) + ": " +
           os::system_error_text(error.error);
  }
  std::string operator()(const crypto::ssh_agent_error::ConnectionLost& error) const {
    // No system error means that the other end simply closed the connection. The check must come
    // before the dereference below.
    if (!error.error) return "the SSH agent closed the connection";
    return "talking to the SSH agent failed: " + os::system_error_text(*error.error);
  }
  std::string operator()(const crypto::ssh_agent_error::MessageTooLarge& error) const {
    // The text size is given in bytes, the limit in KiB by integer division: a limit of 262144
    // reads as 256 KiB, and a remainder would be dropped.
    return "the text to sign is " + std::to_string(error.text_size) +
           " bytes; an SSH agent takes at most " + std::to_string(error.limit / 1024) +
           " KiB in one request (use a key file or a pkcs11: key for larger files)";
  }
  std::string operator()(const crypto::ssh_agent_error::Malformed& error) const {
    return "the SSH agent's answer is malformed (" + error.what + ")";
  }
  std::string operator()(const crypto::ssh_agent_error::NoMatchingKey& error) const {
    std::string text = "no key in the agent matches " + text::display_line(error.fingerprint) +
                       " (ssh-add -l lists them)";
    // The prefix and the fingerprint stand together, as a signing_key value is written, with the
    // type and comment after them in parentheses. A key without a comment shows "(ssh-rsa)", with
    // no stray comma.
    for (const auto& key : error.offered) {
      text += "\n  " + std::string(crypto::SSH_AGENT_KEY_PREFIX) + key.fingerprint + " (" +
              text::display_line(key.key_type) +
              (key.comment.empty() ? "" : ", " + text::display_line(key.comment)) + ")";
    }
    return text;
  }
  std::string operator()(const crypto::ssh_agent_error::KeyRefused& error) const {
    const std::string head = "the agent's key " + text::display_line(error.fingerprint) + " is ";
    // Agent keys are named by their SSH type, which reads better on its own.
    if (const auto* other = std::get_if<crypto::refusal::NotRsa>(&error.refusal)) {
      return head + "of type " + text::display_line(other->algorithm) + ", not RSA";
    }
    // Other refusals, such as a size out of range, take the general words, which also read on from
    // "is".
    return head + describe(error.refusal);
  }
  std::string operator()(const crypto::ssh_agent_error::Refused&) const {
    return "the agent refused to sign";
  }
  std::string operator()(const crypto::ssh_agent_error::OtherAlgorithm& error) const {
    return "the agent answered with another signature algorithm (" +
           text::display_line(error.algorithm) + ", not rsa-sha2-256)";
  }
  std::string operator()(const crypto::ssh_agent_error::BadSignature&) const {
    return "the agent's signature does not verify with the key's public half";
  }
};

// One call operator per alternative of PinSourceError; the words say what to write or run where
// the user can put the matter right.
struct PinSourceWords {
  std::string operator()(const crypto::pin_source_error::NotAFile& error) const {
    return "pin-source " + quoted(error.source) +
           " is not a file: write pin-source=file:/path/to/pin";
  }
  std::string operator()(const crypto::pin_source_error::Unreadable& error) const {
    return "cannot read the PIN file " + text::display_line(error.path) + ": " +
           os::system_error_text(error.error);
  }
  std::string operator()(const crypto::pin_source_error::OpenToOthers& error) const {
    // Four octal digits, padded with zeros, as chmod takes them: permission bits of decimal 420
    // read "0644". snprintf cuts a longer text to the buffer instead of writing past it.
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%04o", error.mode);
    const std::string path = text::display_line(error.path);
    return "the PIN file " + path + " can be read or changed by others (mode " + mode +
           "): chmod 600 " + path;
  }
};

}  // namespace

std::string uri_without_pin(std::string_view uri) {
  // The equals sign belongs to the search text, so a match ends exactly where the value begins.
  constexpr std::string_view ATTRIBUTE = "pin-value=";
  std::string shown;
  // Everything before this position has been dealt with, either copied to the result or replaced.
  // It moves forward on every turn, so the loop ends, and several pin-value attributes are masked
  // one by one.
  std::size_t at = 0;
  while (at < uri.size()) {
    const std::size_t found = uri.find(ATTRIBUTE, at);
    if (found == std::string_view::npos) break;
    // Only a match right after a separator is an attribute of its own. In "x-pin-value=1" the text
    // is the tail of a longer name, so its value is left as it is.
    const bool starts_attribute = found > 0 && (uri[found - 1] == '?' || uri[found - 1] == '&' ||
                                                uri[found - 1] == ';' || uri[found - 1] == ':');
    const std::size_t value = found + ATTRIBUTE.size();
    // Copies what precedes the value, the attribute's name included, so the reader still sees that
    // a PIN was given.
    shown.append(uri.substr(at, value - at));
    at = value;
    if (!starts_attribute) continue;
    shown += "***";
    // Skips the value but stops on its separator, which the next copy takes along:
    // "pkcs11:token=A?pin-value=1234&module-name=x" goes from 25 to 29 and becomes
    // "pkcs11:token=A?pin-value=***&module-name=x". With no separator left, find_first_of gives
    // npos and the minimum is the end of the URI.
    at = std::min(uri.find_first_of("&;?", value), uri.size());
  }
  // The rest after the last match, or the whole URI when nothing matched; at the very end this
  // adds nothing.
  shown.append(uri.substr(std::min(at, uri.size())));
  return shown;
}

std::string describe(const crypto::Pkcs11Error& error, std::string_view uri) {
  return std::visit(Pkcs11Words{uri}, error);
}

std::string describe(const crypto::SshAgentError& error) {
  return std::visit(SshAgentWords{}, error);
}

std::string describe(const crypto::PinSourceError& error) {
  return std::visit(PinSourceWords{}, error);
}

std::string no_pin_words(std::string_view token_label) {
  return "token " + quoted(token_label) +
         " needs a PIN and there is no terminal to ask for it: set " + std::string(PIN_VARIABLE) +
         " or pin-source";
}

}  // namespace kestrov::core
