#include "core/public_keys.hpp"

#include "constants.hpp"
#include "core/crypto_words.hpp"
#include "core/log.hpp"
#include "crypto/key_file.hpp"
#include "crypto/secret_bytes.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view READ_PREFIX = "Failed to read public key: ";

Result<std::vector<TrustedKey>> read_all(std::span<const std::string> paths) {
  std::vector<TrustedKey> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) {
    auto key = read_public_key(path);
    if (!key) return std::unexpected(key.error());
    std::string fingerprint = fingerprint_text(*key);
    log_debug(TARGET_UTILS,
              "Trusting public key " + text::display_line(path) + " (" + fingerprint + ")");
    keys.push_back(TrustedKey{path, std::move(*key), std::move(fingerprint)});
  }
  return keys;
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
  if (!given.empty()) return read_all(given);
  if (config && config->public_keys) return read_all(*config->public_keys);
  if (config && config->signing_key) return read_all({&*config->signing_key, 1});
  return std::unexpected(
      error_message("No public key to verify with: pass --public-key KEY, or set public_keys or "
                    "signing_key in the config file"));
}

}  // namespace kestrov::core
