// `keygen`, `pubkey` and `keys`: making a signing key file with its public key, handing out the
// public key of a key, and listing the keys that tokens and the SSH agent hold. No key material
// is ever printed or logged; only public keys, fingerprints and the values that name keys.
#include <unistd.h>

#include <array>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/agent_key.hpp"
#include "core/hardware_key_words.hpp"
#include "core/key_listing.hpp"
#include "core/keygen.hpp"
#include "core/log.hpp"
#include "core/public_keys.hpp"
#include "core/signing_key.hpp"
#include "core/token_key.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov {
namespace {

// Why keygen does not make the key that `private_path` names, when it names no file.
std::optional<Message> refuse_key_elsewhere(const std::string& private_path) {
  const std::string named = "'" + text::display_line(core::uri_without_pin(private_path)) + "'";
  switch (core::key_route(private_path)) {
    case core::KeyRoute::token:
      return error_message("keygen makes key files only, and " + named +
                           " names a key on a PKCS#11 token (make it with the token's own tools, "
                           "then find its URI with kestrov keys); pass --output FILE for a key "
                           "file");
    case core::KeyRoute::agent:
      return error_message("keygen makes key files only, and " + named +
                           " names a key in an SSH agent (make it with ssh-keygen and add it "
                           "with ssh-add); pass --output FILE for a key file");
    case core::KeyRoute::file: break;
  }
  return std::nullopt;
}

template <class T>
Outcome<T> lifted(Result<T> result) {
  if (!result) return stop(result.error());
  return std::move(*result);
}

// The public key of `key`: a key file's (private or public), or the public half of a token's key
// (after a login only where the token shows it no other way) or an agent's.
Outcome<crypto::RsaPublicKey> public_key_of(const std::string& key, core::KeySecrets& secrets) {
  switch (core::key_route(key)) {
    case core::KeyRoute::token: {
      const core::Questions questions(Unattended{}, core::terminal_prompter());
      return core::token_public_key(key, {secrets, questions});
    }
    case core::KeyRoute::agent: return lifted(core::agent_public_key(key));
    case core::KeyRoute::file: break;
  }
  return lifted(core::read_public_key(key));
}

}  // namespace

Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen) {
  std::string private_path;
  if (keygen.output) {
    private_path = *keygen.output;
  } else {
    const auto config = read_config_if_present(config_file);
    if (!config) return stop(config.error());
    private_path =
        *config && (*config)->signing_key ? *(*config)->signing_key : std::string(DEFAULT_KEY_FILE);
  }
  if (auto elsewhere = refuse_key_elsewhere(private_path)) return stop(*elsewhere);
  const std::array<std::string, 2> paths = {private_path, core::public_key_path(private_path)};
  if (!keygen.force) {
    if (auto free = core::refuse_existing_key_files(paths); !free) return stop(free.error());
  }

  if (os::is_terminal(STDERR_FILENO)) {
    (void)os::write_all(STDERR_FILENO, "Generating a " + std::to_string(keygen.bits) +
                                           "-bit RSA key; this may take a few seconds...\n");
  }
  const auto key = core::generate_signing_key(keygen.bits);
  if (!key) return stop(key.error());
  if (auto written = core::write_key_pair(private_path, *key, keygen.force); !written)
    return stop(written.error());

  (void)os::write_all(STDOUT_FILENO,
                      "Private key: " + paths[0] + "\nPublic key: " + paths[1] +
                          "\nSize: " + std::to_string(key->public_key.modulus_bits()) +
                          " bits\nFingerprint: " + core::fingerprint_text(key->public_key) + "\n");
  return {};
}

Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey,
                         core::KeySecrets& secrets) {
  if (!pubkey.output) core::log_to_stderr();
  if (pubkey.der && !pubkey.output && os::is_terminal(STDOUT_FILENO)) {
    return stop(error_message("Not writing DER to a terminal: it is binary; use --output FILE"));
  }

  std::string key_path;
  if (pubkey.key) {
    key_path = *pubkey.key;
  } else {
    const auto config = core::read_config(config_file);
    if (!config) return stop(config.error());
    if (!config->signing_key) {
      return stop(error_message("No signing key configured ('signing_key'); pass --key KEY"));
    }
    key_path = *config->signing_key;
  }
  const auto key = public_key_of(key_path, secrets);
  if (!key) return std::unexpected(key.error());

  const std::string text = pubkey.fingerprint ? core::fingerprint_text(*key) + "\n"
                           : pubkey.der       ? key->spki_der()
                                              : key->spki_pem();
  if (!pubkey.output) {
    (void)os::write_all(STDOUT_FILENO, text);
    return {};
  }
  if (auto written = os::replace_file(*pubkey.output, text); !written) {
    return stop(error_message("Failed to write public key: " + *pubkey.output + ": " +
                              os::system_error_text(written.error())));
  }
  return {};
}

Outcome<void> run_keys(const Keys& keys, core::KeySecrets& secrets) {
  const core::Questions questions(Unattended{}, core::terminal_prompter());
  const auto offer = core::offered_signing_keys(keys.module, keys.login, {secrets, questions});
  if (!offer) return std::unexpected(offer.error());
  std::string lines;
  for (const auto& line : offer->keys) lines += line + "\n";
  (void)os::write_all(STDOUT_FILENO, lines);
  std::string notes;
  for (const auto& note : offer->notes) notes += note + "\n";
  (void)os::write_all(STDERR_FILENO, notes);
  return {};
}

}  // namespace kestrov
