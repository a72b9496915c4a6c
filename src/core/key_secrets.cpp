/*
 * Empties five environment variables into a KeySecrets, each through take(), which leaves an
 * absent variable as nullopt.
 */
#include "core/key_secrets.hpp"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstring>

namespace kestrov::core {
namespace {

// The value of `name`, moved out of the environment: copied, wiped where it stood, unset.
std::optional<crypto::SecretBytes> take(std::string_view name) {
  const std::string key(name);
  char* value = ::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  const std::size_t length = std::strlen(value);
  crypto::SecretBytes secret(length);
  // The pointer leads into the environment itself, so the order is fixed: copy, then wipe, then
  // unset. After unsetenv the old bytes could no longer be reached by name.
  std::copy_n(reinterpret_cast<const unsigned char*>(value), length, secret.data());
  ::explicit_bzero(value, length);
  (void)::unsetenv(key.c_str());
  return secret;
}

}  // namespace

KeySecrets take_key_secrets_from_environment() {
  KeySecrets secrets;
  secrets.passphrase = take(PASSPHRASE_VARIABLE);
  secrets.pin = take(PIN_VARIABLE);
  secrets.new_passphrase = take(NEW_PASSPHRASE_VARIABLE);
  // Paths are taken the same way but kept as plain strings.
  if (auto file = take(PASSPHRASE_FILE_VARIABLE)) {
    secrets.passphrase_file = std::string(crypto::text_of(file->view()));
  }
  if (auto file = take(NEW_PASSPHRASE_FILE_VARIABLE)) {
    secrets.new_passphrase_file = std::string(crypto::text_of(file->view()));
  }
  return secrets;
}

}  // namespace kestrov::core
