/*
 * Gathers signing keys from PKCS#11 tokens and then from the SSH agent into one KeyOffer. Usable
 * keys become lines in its keys, while refusals, skipped tokens and hints become notes, so one bad
 * source does not hide the others. Only a named module that fails, or the user's exit at a PIN
 * prompt, ends the listing with an error.
 */
#include "core/key_listing.hpp"

#include <utility>
#include <variant>

#include "core/hardware_key_words.hpp"
#include "core/pin_supply.hpp"
#include "core/public_keys.hpp"
#include "crypto/pkcs11_key.hpp"
#include "crypto/ssh_agent_key.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// "sha256:<hex>  2048-bit  REFERENCE", and "  (COMMENT)" when there is one.
std::string key_line(const crypto::RsaPublicKey& key, std::string_view reference,
                     std::string_view comment) {
  std::string line = fingerprint_text(key) + "  " + std::to_string(key.modulus_bits()) + "-bit  " +
                     text::display_line(reference);
  if (!comment.empty()) line += "  (" + text::display_line(comment) + ")";
  return line;
}

// What the user types to see the keys that a token hides until a login.
std::string login_hint(const std::optional<std::string>& module) {
  return "kestrov keys --login" + (module ? " --module " + text::display_line(*module) : "");
}

void add_token_keys(const crypto::Pkcs11Listing& listing, const std::optional<std::string>& module,
                    KeyOffer& offer) {
  for (const auto& entry : listing.keys) {
    if (!entry.public_key) {
      // Wrapped in the error that signing would report, so the note gets the same sentence with
      // the key's URI in it. The words for KeyRefused do not use the second argument of
      // describe().
      const crypto::Pkcs11Error refused =
          crypto::pkcs11_error::KeyRefused{entry.key.uri, entry.public_key.error()};
      offer.notes.push_back("not listed: " + describe(refused, ""));
      continue;
    }
    offer.keys.push_back(key_line(*entry.public_key, entry.key.uri, ""));
  }
  for (const auto& skipped : listing.skipped) {
    offer.notes.push_back("skipped " + text::display_line(skipped.where) + ": " +
                          describe(skipped.error, ""));
  }
  // Such a token can still have given keys above, those with a public object; the note explains
  // why its list may be short.
  for (const auto& token : listing.locked_tokens) {
    offer.notes.push_back("token '" + text::display_line(token.token_label) +
                          "' hides its private keys until a login, so keys without a public "
                          "object are not listed (" +
                          login_hint(module) + " lists them all)");
  }
}

void add_agent_keys(KeyOffer& offer) {
  const auto socket = crypto::ssh_agent_socket_from_environment();
  // A missing socket is turned into the error type of the listing, so that both failures leave
  // through the one note below.
  auto identities = socket ? crypto::list_ssh_agent_keys(*socket)
                           : std::unexpected<crypto::SshAgentError>(socket.error());
  if (!identities) {
    offer.notes.push_back("no SSH agent keys listed: " + describe(identities.error()));
    return;
  }
  for (const auto& identity : *identities) {
    if (!identity.rsa) {
      const crypto::SshAgentError refused =
          crypto::ssh_agent_error::KeyRefused{identity.fingerprint, identity.rsa.error()};
      offer.notes.push_back("not listed: " + describe(refused));
      continue;
    }
    // The prefix is put before the fingerprint so that the reference can be used as signing_key;
    // the comment is only for the reader.
    offer.keys.push_back(key_line(*identity.rsa,
                                  std::string(crypto::SSH_AGENT_KEY_PREFIX) + identity.fingerprint,
                                  identity.comment));
  }
}

}  // namespace

Outcome<KeyOffer> offered_signing_keys(const std::optional<std::string>& module, bool log_in,
                                       Unlock unlock) {
  KeyOffer offer;
  // Without a module, the bare URI prefix sets no condition, so the registered modules are all
  // asked.
  const std::string uri =
      module ? crypto::pkcs11_module_uri(*module) : std::string(crypto::PKCS11_URI_PREFIX);
  // Each token is asked for its own PIN: one token's PIN tried on another could count as a wrong
  // try there.
  PinSupply pin(unlock, PinSupply::Reuse::never);
  // Without log_in the callback is empty, so no PIN is asked for, and tokens that hide their keys
  // are reported as locked.
  auto tokens = crypto::list_pkcs11_keys(uri, log_in ? pin.callback() : crypto::PinCallback{});
  // Ctrl-C at a token's prompt ends the listing as it ends any run; a token whose PIN could not
  // be had is among the skipped ones.
  if (auto stop = pin.take_stop(); stop && std::holds_alternative<UserExit>(*stop)) {
    return std::unexpected(std::move(*stop));
  }
  if (tokens) {
    add_token_keys(*tokens, module, offer);
  } else if (module) {
    // The user asked for this module by name, so its failure is the answer to the request and not
    // a side note.
    return std::unexpected(
        Stop{error_message(std::string(LIST_PREFIX) + describe(tokens.error(), uri))});
  } else {
    // Without p11-kit, the agent's keys are still worth listing.
    offer.notes.push_back("no PKCS#11 keys listed: " + describe(tokens.error(), uri));
  }
  add_agent_keys(offer);
  // Checked after both sources have had their turn. Finding nothing is a note on a successful
  // result, not an error.
  if (offer.keys.empty()) offer.notes.push_back("no signing key found");
  return offer;
}

}  // namespace kestrov::core
