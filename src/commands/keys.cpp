// `keygen`, `pubkey`, `passphrase` and `keys`: making a signing key file with its public key,
// handing out the public key of a key, changing the passphrase that protects a key file, and
// listing the keys that tokens and the SSH agent hold. No key material is ever printed or logged;
// only public keys, fingerprints and the values that name keys.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/agent_key.hpp"
#include "core/hardware_key_words.hpp"
#include "core/key_destination.hpp"
#include "core/key_listing.hpp"
#include "core/keygen.hpp"
#include "core/log.hpp"
#include "core/passphrase.hpp"
#include "core/private_key.hpp"
#include "core/public_keys.hpp"
#include "core/signing_key.hpp"
#include "core/token_key.hpp"
#include "crypto/encrypted_key.hpp"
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

// The key a command works on: the one given with --key, else signing_key of the configuration.
Result<std::string> chosen_key(const ConfigPath& config_file,
                               const std::optional<std::string>& key) {
  if (key) return *key;
  const auto config = core::read_config(config_file, core::Validator::optional);
  if (!config) return std::unexpected(config.error());
  if (!config->signing_key) {
    return std::unexpected(
        error_message("No signing key configured ('signing_key'); pass --key KEY"));
  }
  return *config->signing_key;
}

// The public key of `key`: the public half of a token's key (after a login only where the token
// shows it no other way) or an agent's, or a key file's. An encrypted private key is opened only
// when no public key beside it (KEY.pub, as keygen writes it) can be read instead: that file is
// trusted as the key's public half, so that handing out a public key needs no passphrase.
Outcome<crypto::RsaPublicKey> public_key_of(const std::string& key, core::KeySecrets& secrets) {
  switch (core::key_route(key)) {
    case core::KeyRoute::token: {
      const core::Questions questions(Unattended{}, core::terminal_prompter());
      return core::token_public_key(key, {secrets, questions});
    }
    case core::KeyRoute::agent: return lifted(core::agent_public_key(key));
    case core::KeyRoute::file: break;
  }
  if (!core::holds_encrypted_key(key)) return lifted(core::read_public_key(key));
  const std::string beside = core::public_key_path(key);
  if (os::path_exists(beside)) {
    if (auto public_key = core::read_public_key(beside)) {
      core::log_debug(TARGET_UTILS, "Public key of the encrypted key taken from " + beside);
      return std::move(*public_key);
    }
  }
  const core::Questions questions({}, core::terminal_prompter());
  auto opened = core::open_private_key_file(key, secrets, questions);
  if (!opened) return std::unexpected(opened.error());
  return opened->key.public_key();
}

// The configuration that names the keys an output must not replace, for a command that does not
// need one otherwise: one that cannot be read names none, as it did before outputs were checked.
std::optional<core::Config> config_for_keys(const ConfigPath& config_file) {
  auto config = core::read_config_if_readable(config_file, core::Validator::optional);
  return config ? std::move(*config) : std::nullopt;
}

// Why `pubkey -o` without --force writes nothing.
Message exists_already(const std::string& output) {
  return error_message("Failed to write public key: " + text::display_line(output) +
                       " exists already; --force replaces it");
}

// Writes the public key file. Without --force the name must still be free at the moment the new
// file takes it, so a file made there after the check is never replaced.
std::expected<void, os::Errno> write_public_key(const std::string& path, std::string_view text,
                                                bool force) {
  if (force) return os::replace_file(path, text);
  auto staged = os::stage_file(path, text, os::Permissions::default_umask, os::Existing::keep);
  if (!staged) return std::unexpected(staged.error());
  return staged->place();
}

}  // namespace

Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen,
                         core::KeySecrets& secrets) {
  std::optional<core::Config> config;
  std::string private_path;
  if (keygen.output) {
    config = config_for_keys(config_file);
    private_path = *keygen.output;
  } else {
    auto read = core::read_config_if_present(config_file);
    if (!read) return stop(read.error());
    config = std::move(*read);
    private_path =
        config && config->signing_key ? *config->signing_key : std::string(DEFAULT_KEY_FILE);
  }
  if (auto elsewhere = refuse_key_elsewhere(private_path)) return stop(*elsewhere);
  const std::array<std::string, 2> paths = {private_path, core::public_key_path(private_path)};
  // Writing the configured signing key is what keygen is for; writing a trusted public key's
  // file with a private key, or the signing key's file with a public one, is not.
  if (config) {
    const std::vector<std::string> public_keys =
        config->public_keys.value_or(std::vector<std::string>{});
    if (auto refused = core::refuse_key_destination(paths[0], public_keys); !refused)
      return stop(refused.error());
    if (config->signing_key) {
      if (auto refused = core::refuse_key_destination(paths[1], {&*config->signing_key, 1});
          !refused) {
        return stop(refused.error());
      }
    }
  }
  if (!keygen.force) {
    if (auto free = core::refuse_existing_key_files(paths); !free) return stop(free.error());
  }
  // Asked before the key is made, so that a run that cannot protect it costs nothing.
  std::optional<crypto::SecretBytes> passphrase;
  if (!keygen.no_passphrase) {
    const core::Questions questions({}, core::terminal_prompter());
    auto given =
        core::new_passphrase(private_path, core::NewPassphraseFor::new_key, secrets, questions);
    if (!given) return std::unexpected(given.error());
    passphrase = std::move(*given);
  }

  if (os::is_terminal(STDERR_FILENO)) {
    // Only a courtesy: a terminal that cannot show it still ends the run with a failure, but
    // after the key is made.
    (void)core::write_to(core::Stream::error, "Generating a " + std::to_string(keygen.bits) +
                                                  "-bit RSA key; this may take a few seconds...\n");
  }
  const auto key = core::generate_signing_key(keygen.bits);
  if (!key) return stop(key.error());
  const auto file = core::key_file_bytes(key->pkcs8_der, key->public_key, passphrase,
                                         core::KeyFileText::der, "Failed to generate key: ");
  if (!file) return stop(file.error());
  if (auto written =
          core::write_key_pair(private_path, file->view(), key->public_key, keygen.force);
      !written) {
    return stop(written.error());
  }

  std::string report = "Private key: " + text::display_line(paths[0]) +
                       "\nPublic key: " + text::display_line(paths[1]) +
                       "\nSize: " + std::to_string(key->public_key.modulus_bits()) +
                       " bits\nFingerprint: " + core::fingerprint_text(key->public_key) + "\n";
  if (passphrase) {
    report += "Protection: passphrase (PBKDF2-HMAC-SHA256, " +
              std::to_string(crypto::WRITTEN_PBKDF2_ITERATIONS) + " iterations, AES-256-CBC)\n";
  }
  return write_report(core::Stream::output, report);
}

Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey,
                         core::KeySecrets& secrets) {
  const bool to_stdout = !pubkey.output || *pubkey.output == STANDARD_OUTPUT;
  if (to_stdout) core::log_to_stderr();
  if (pubkey.der && to_stdout && os::is_terminal(STDOUT_FILENO)) {
    return stop(error_message("Not writing DER to a terminal: it is binary; use --output FILE"));
  }

  const auto key_path = chosen_key(config_file, pubkey.key);
  if (!key_path) return stop(key_path.error());
  if (!to_stdout) {
    const auto config = config_for_keys(config_file);
    std::vector<std::string> keys =
        config ? core::configured_keys(*config) : std::vector<std::string>{};
    keys.push_back(*key_path);
    if (auto refused = core::refuse_key_destination(*pubkey.output, keys); !refused)
      return stop(refused.error());
    if (!pubkey.force && os::name_taken(*pubkey.output))
      return stop(exists_already(*pubkey.output));
  }
  const auto key = public_key_of(*key_path, secrets);
  if (!key) return std::unexpected(key.error());

  const std::string text = pubkey.fingerprint ? core::fingerprint_text(*key) + "\n"
                           : pubkey.der       ? key->spki_der()
                                              : key->spki_pem();
  if (to_stdout) return write_report(core::Stream::output, text);
  if (auto written = write_public_key(*pubkey.output, text, pubkey.force); !written) {
    if (!pubkey.force && written.error() == os::Errno{EEXIST})
      return stop(exists_already(*pubkey.output));
    return stop(error_message("Failed to write public key: " + text::display_line(*pubkey.output) +
                              ": " + os::system_error_text(written.error())));
  }
  return {};
}

Outcome<void> run_passphrase(const ConfigPath& config_file, const Passphrase& passphrase,
                             core::KeySecrets& secrets) {
  const auto key_path = chosen_key(config_file, passphrase.key);
  if (!key_path) return stop(key_path.error());
  const std::string shown = text::display_line(*key_path);
  const core::Questions questions({}, core::terminal_prompter());
  const auto opened = core::open_private_key_file(*key_path, secrets, questions);
  if (!opened) return std::unexpected(opened.error());
  if (passphrase.no_passphrase && !opened->encrypted) {
    return write_report(core::Stream::output, shown + " has no passphrase; nothing changed\n");
  }

  std::optional<crypto::SecretBytes> new_passphrase;
  if (!passphrase.no_passphrase) {
    auto given =
        core::new_passphrase(*key_path, core::NewPassphraseFor::changed_key, secrets, questions);
    if (!given) return std::unexpected(given.error());
    new_passphrase = std::move(*given);
  }
  const std::string write_prefix = "Failed to write key file: " + shown + ": ";
  // An encrypted key keeps its form: PEM text stays PEM. Without a passphrase it is DER, the one
  // form of plain key that is read.
  const auto file = core::key_file_bytes(opened->private_key_info, opened->key.public_key(),
                                         new_passphrase, opened->text, write_prefix);
  if (!file) return stop(file.error());
  // Staged whole beside the key and renamed over it: a failure at any point leaves the old file as
  // it was, and an encrypted key never has a plain copy on disk.
  auto staged = os::stage_file(*key_path, crypto::text_of(file->view()),
                               os::Permissions::owner_only, os::Existing::replace);
  auto placed =
      staged ? staged->place() : std::expected<void, os::Errno>(std::unexpected(staged.error()));
  if (!placed) return stop(error_message(write_prefix + os::system_error_text(placed.error())));

  const std::string done = !new_passphrase     ? "Removed the passphrase of " + shown
                           : opened->encrypted ? "Changed the passphrase of " + shown
                                               : "Added a passphrase to " + shown;
  return write_report(core::Stream::output, done + "\n");
}

Outcome<void> run_keys(const Keys& keys, core::KeySecrets& secrets) {
  const core::Questions questions(Unattended{}, core::terminal_prompter());
  const auto offer = core::offered_signing_keys(keys.module, keys.login, {secrets, questions});
  if (!offer) return std::unexpected(offer.error());
  std::string lines;
  for (const auto& line : offer->keys) lines += line + "\n";
  if (auto written = write_report(core::Stream::output, lines); !written) return written;
  std::string notes;
  for (const auto& note : offer->notes) notes += note + "\n";
  return write_report(core::Stream::error, notes);
}

}  // namespace kestrov
