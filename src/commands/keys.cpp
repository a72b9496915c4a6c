// `keygen` and `pubkey`: making a signing key with its public key, and handing out the public
// key of a key. No key material is ever printed or logged; only public keys and fingerprints.
#include <unistd.h>

#include <array>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/keygen.hpp"
#include "core/log.hpp"
#include "core/public_keys.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"

namespace kestrov {

Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen) {
  std::string private_path;
  if (keygen.output) {
    private_path = *keygen.output;
  } else {
    const auto config = core::read_config_if_present(config_file);
    if (!config) return stop(config.error());
    private_path =
        *config && (*config)->signing_key ? *(*config)->signing_key : std::string(DEFAULT_KEY_FILE);
  }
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

Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey) {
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
  const auto key = core::read_public_key(key_path);
  if (!key) return stop(key.error());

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

}  // namespace kestrov
