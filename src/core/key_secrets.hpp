// The secrets that may unlock a signing key without anyone at the terminal: the passphrase of a
// key file and the PIN of a token, as the environment hands them over. They are taken out of the
// environment once, first thing at start, so that no child (validator, generator, editor) is ever
// started with them, and held in wiped memory from then on. Never from the command line, where
// every user of the machine could read them.
#pragma once

#include <optional>
#include <string>

#include "crypto/secret_bytes.hpp"

namespace kestrov::core {

// The names of the variables, as users set them.
inline constexpr std::string_view PASSPHRASE_VARIABLE = "KESTROV_PASSPHRASE";
inline constexpr std::string_view PASSPHRASE_FILE_VARIABLE = "KESTROV_PASSPHRASE_FILE";
inline constexpr std::string_view PIN_VARIABLE = "KESTROV_PIN";
// The new passphrase of `kestrov passphrase`, when a key's passphrase is changed unattended: the
// old one comes from the two above.
inline constexpr std::string_view NEW_PASSPHRASE_VARIABLE = "KESTROV_NEW_PASSPHRASE";
inline constexpr std::string_view NEW_PASSPHRASE_FILE_VARIABLE = "KESTROV_NEW_PASSPHRASE_FILE";

struct KeySecrets {
  std::optional<crypto::SecretBytes> passphrase;      // KESTROV_PASSPHRASE
  std::optional<std::string> passphrase_file;         // KESTROV_PASSPHRASE_FILE: a path, no secret
  std::optional<crypto::SecretBytes> pin;             // KESTROV_PIN
  std::optional<crypto::SecretBytes> new_passphrase;  // KESTROV_NEW_PASSPHRASE
  std::optional<std::string> new_passphrase_file;     // KESTROV_NEW_PASSPHRASE_FILE
};

// Takes the variables out of the process environment: each value is copied into wiped
// memory, the environment's own copy is overwritten, and the variable is removed. A variable
// that is unset stays absent; one set to the empty text is present and empty. Call once, before
// any child process is started.
KeySecrets take_key_secrets_from_environment();

}  // namespace kestrov::core
