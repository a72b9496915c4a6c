// The key that signs a run's limit files, as `signing_key` names it: a PKCS#8 key file, plain or
// encrypted under a passphrase. It is opened once per run, when the first text to sign has been
// accepted, so that a rejected file never unlocks anything and a run that signs many files
// unlocks its key once. Whatever the key is, a signature is checked against its public half before
// it is handed out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_secrets.hpp"
#include "core/message.hpp"
#include "core/questions.hpp"
#include "crypto/rsa_public_key.hpp"

namespace kestrov::core {

// What opening a key may draw on: the secrets the environment handed over at start, and the
// run's questions, for a secret asked on the terminal.
struct Unlock {
  KeySecrets& secrets;
  const Questions& questions;
};

class SigningKey {
 public:
  // Opens the key that `signing_key` names. A key file, plain or protected by a passphrase, is
  // opened by open_private_key_file (core/private_key.hpp), which asks for a passphrase at most
  // once, and fails as it does. Without a key: "Failed to parse private key: no signing key
  // configured ('signing_key')".
  static Outcome<SigningKey> open(const std::optional<std::string>& signing_key, Unlock unlock);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  const crypto::RsaPublicKey& public_key() const;

  // The RSASSA-PKCS1-v1_5 SHA-256 signature of `message`, as many bytes as the modulus has.
  // Fails with "Failed to sign content: " and what failed.
  Result<std::string> sign(std::string_view message) const;

 private:
  struct Held;  // the key in the form its route needs
  explicit SigningKey(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace kestrov::core
