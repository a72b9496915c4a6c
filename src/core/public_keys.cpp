/*
 * Turns the public keys a run may verify with into TrustedKey records. trusted_keys() picks one
 * source, the first that is present, and does not merge it with the others. Files pass through
 * read_all() and read_public_key(), while a signing key held by a token or an agent passes through
 * hardware_key_half(). Each accepted key is logged at debug level with its fingerprint.
 */
#include "core/public_keys.hpp"

#include "constants.hpp"
#include "core/agent_key.hpp"
#include "core/crypto_words.hpp"
#include "core/hardware_key_words.hpp"
#include "core/keygen.hpp"
#include "core/log.hpp"
#include "core/private_key.hpp"
#include "core/signing_key.hpp"
#include "core/token_key.hpp"
#include "crypto/key_file.hpp"
#include "crypto/secret_bytes.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view READ_PREFIX = "Failed to read public key: ";

// All or nothing: the first path that fails returns its error, and the keys read before it are
// dropped. The order of the paths is kept.
Result<std::vector<TrustedKey>> read_all(std::span<const std::string> paths) {
  std::vector<TrustedKey> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) {
    auto key = read_public_key(path);
    if (!key) return std::unexpected(key.error());
    // Computed while the key is still in place, because the key is moved into the record below.
    std::string fingerprint = fingerprint_text(*key);
    log_debug(TARGET_UTILS,
              "Trusting public key " + text::display_line(path) + " (" + fingerprint + ")");
    keys.push_back(TrustedKey{path, std::move(*key), std::move(fingerprint)});
  }
  return keys;
}

// The public half of a signing key that is no file: a token's (without a login, since verifying
// never spends a PIN try) or an agent's.
Result<std::vector<TrustedKey>> hardware_key_half(const std::string& signing_key) {
  // Whatever is not a token is taken for an agent's key, so the caller must rule out
  // KeyRoute::file first, as trusted_keys() does.
  auto key = key_route(signing_key) == KeyRoute::token ? token_public_key_without_login(signing_key)
                                                       : agent_public_key(signing_key);
  if (!key) return std::unexpected(key.error());
  std::string fingerprint = fingerprint_text(*key);
  // The URI without its PIN serves both the log line and TrustedKey::path, so a PIN written in the
  // URI reaches neither.
  std::string shown = uri_without_pin(signing_key);
  log_debug(TARGET_UTILS,
            "Trusting the public half of " + text::display_line(shown) + " (" + fingerprint + ")");
  return std::vector<TrustedKey>{{std::move(shown), std::move(*key), std::move(fingerprint)}};
}

// The public half of the signing key at `path`. An encrypted key is never opened to verify, since
// verifying asks nothing: the public key beside it (KEY.pub, as keygen writes it) stands in.
Result<std::vector<TrustedKey>> public_half_of_signing_key(const std::string& path) {
  // A span over the single string lets read_all() serve one path without a copy. A file that
  // cannot be read also goes this way, because holds_encrypted_key() is false for it, and
  // read_public_key() then reports the reason.
  if (!holds_encrypted_key(path)) return read_all({&path, 1});
  const std::string beside = public_key_path(path);
  // Only a missing name gets the advice below. If something is there but is no usable public key,
  // read_all() fails with the words for that file.
  if (!os::name_taken(beside)) {
    return std::unexpected(error_message(
        std::string(READ_PREFIX) + text::display_line(path) +
        ": an encrypted private key, and verifying never asks for a passphrase; give its public "
        "key with --public-key, public_keys in the config file, or as " +
        text::display_line(beside) + " beside it"));
  }
  return read_all({&beside, 1});
}

}  // namespace

std::string fingerprint_text(const crypto::RsaPublicKey& key) {
  return "sha256:" + key.fingerprint();
}

Result<crypto::RsaPublicKey> read_public_key(const std::string& path) {
  const std::string prefix = std::string(READ_PREFIX) + text::display_line(path) + ": ";
  const auto bytes = crypto::read_secret_file(path, MAX_KEY_FILE_SIZE);
  if (!bytes) return std::unexpected(error_message(prefix + os::system_error_text(bytes.error())));
  auto key = crypto::read_public_key_file(bytes->view());
  if (!key) {
    return std::unexpected(error_message(prefix + describe(key.error()) + advice(key.error())));
  }
  return std::move(*key);
}

Result<std::vector<TrustedKey>> trusted_keys(std::span<const std::string> given,
                                             const std::optional<Config>& config) {
  // Keys given for the run replace the configured ones: with one key given and three configured,
  // only the one given is trusted.
  if (!given.empty()) return read_all(given);
  if (config && config->public_keys) return read_all(*config->public_keys);
  // Has to come before the file case below, which would treat a token URI or an agent's key name
  // as a path.
  if (config && config->signing_key && key_route(*config->signing_key) != KeyRoute::file) {
    return hardware_key_half(*config->signing_key);
  }
  if (config && config->signing_key) return public_half_of_signing_key(*config->signing_key);
  return std::unexpected(
      error_message("No public key to verify with: pass --public-key KEY, or set public_keys or "
                    "signing_key in the config file"));
}

}  // namespace kestrov::core
