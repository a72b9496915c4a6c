// `keygen` and `pubkey`: making a signing key with its public key, and handing out the public
// key of a key. No key material is ever printed or logged; only public keys and fingerprints.
#include <unistd.h>

#include <array>
#include <optional>
#include <vector>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/key_destination.hpp"
#include "core/keygen.hpp"
#include "core/log.hpp"
#include "core/public_keys.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov {

namespace {

// The configuration that names the keys an output must not replace, for a command that does not
// need one otherwise: one that cannot be read names none, as it did before outputs were checked.
std::optional<core::Config> config_for_keys(const ConfigPath& config_file) {
  auto config = read_config_if_present(config_file);
  return config ? std::move(*config) : std::nullopt;
}

}  // namespace

Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen) {
  std::optional<core::Config> config;
  std::string private_path;
  if (keygen.output) {
    config = config_for_keys(config_file);
    private_path = *keygen.output;
  } else {
    auto read = read_config_if_present(config_file);
    if (!read) return stop(read.error());
    config = std::move(*read);
    private_path =
        config && config->signing_key ? *config->signing_key : std::string(DEFAULT_KEY_FILE);
  }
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

  if (os::is_terminal(STDERR_FILENO)) {
    // Only a courtesy: a terminal that cannot show it still ends the run with a failure, but
    // after the key is made.
    (void)core::write_to(core::Stream::error, "Generating a " + std::to_string(keygen.bits) +
                                                  "-bit RSA key; this may take a few seconds...\n");
  }
  const auto key = core::generate_signing_key(keygen.bits);
  if (!key) return stop(key.error());
  if (auto written = core::write_key_pair(private_path, *key, keygen.force); !written)
    return stop(written.error());

  return write_report(core::Stream::output,
                      "Private key: " + text::display_line(paths[0]) +
                          "\nPublic key: " + text::display_line(paths[1]) +
                          "\nSize: " + std::to_string(key->public_key.modulus_bits()) +
                          " bits\nFingerprint: " + core::fingerprint_text(key->public_key) + "\n");
}

Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey) {
  if (!pubkey.output) core::log_to_stderr();
  if (pubkey.der && !pubkey.output && os::is_terminal(STDOUT_FILENO)) {
    return stop(error_message("Not writing DER to a terminal: it is binary; use --output FILE"));
  }

  std::string key_path;
  std::optional<core::Config> config;
  if (pubkey.key) {
    if (pubkey.output) config = config_for_keys(config_file);
    key_path = *pubkey.key;
  } else {
    auto read = core::read_config(config_file);
    if (!read) return stop(read.error());
    config = std::move(*read);
    if (!config->signing_key) {
      return stop(error_message("No signing key configured ('signing_key'); pass --key KEY"));
    }
    key_path = *config->signing_key;
  }
  if (pubkey.output) {
    std::vector<std::string> keys =
        config ? core::configured_keys(*config) : std::vector<std::string>{};
    keys.push_back(key_path);
    if (auto refused = core::refuse_key_destination(*pubkey.output, keys); !refused)
      return stop(refused.error());
    if (!pubkey.force && os::name_taken(*pubkey.output)) {
      return stop(
          error_message("Failed to write public key: " + text::display_line(*pubkey.output) +
                        " exists already; --force replaces it"));
    }
  }
  const auto key = core::read_public_key(key_path);
  if (!key) return stop(key.error());

  const std::string text = pubkey.fingerprint ? core::fingerprint_text(*key) + "\n"
                           : pubkey.der       ? key->spki_der()
                                              : key->spki_pem();
  if (!pubkey.output) return write_report(core::Stream::output, text);
  if (auto written = os::replace_file(*pubkey.output, text); !written) {
    return stop(error_message("Failed to write public key: " + text::display_line(*pubkey.output) +
                              ": " + os::system_error_text(written.error())));
  }
  return {};
}

}  // namespace kestrov
