/*
 * Collects the configured keys and compares a destination with them by file identity, stopping at
 * the first match.
 */
#include "core/key_destination.hpp"

#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {

std::vector<std::string> configured_keys(const Config& config) {
  std::vector<std::string> keys;
  if (config.signing_key) keys.push_back(*config.signing_key);
  if (config.public_keys)
    keys.insert(keys.end(), config.public_keys->begin(), config.public_keys->end());
  return keys;
}

Result<void> refuse_key_destination(const std::string& destination,
                                    std::span<const std::string> keys) {
  const auto target = os::file_identity(destination);
  // Nothing can be overwritten where no identity is found, as with a new file.
  if (!target) return {};
  for (const std::string& key : keys) {
    const auto identity = os::file_identity(key);
    // A key without an identity is passed over, and the rest are still compared.
    if (identity && *identity == *target) {
      return std::unexpected(
          error_message("Refusing to write over the key " + text::display_line(destination)));
    }
  }
  return {};
}

}  // namespace kestrov::core
