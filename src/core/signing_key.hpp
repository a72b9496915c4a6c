// The key that signs a run's limit files, as `signing_key` names it: a PKCS#8 key file, plain or
// encrypted under a passphrase, a key on a PKCS#11 token ("pkcs11:" URI) or a key in an SSH agent
// ("ssh-agent:SHA256:..."). It is opened once per run, when the first text to sign has been
// accepted, so that a rejected file never unlocks anything and a run that signs many files
// unlocks its key once. Whatever the key is, a signature is checked against its public half
// before it is handed out.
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

// The fixed prefixes of the failures of a key that signs outside the process (a token, an
// agent): finding and unlocking it, and signing with it.
inline constexpr std::string_view USE_KEY_PREFIX = "Failed to use signing key: ";
inline constexpr std::string_view SIGN_PREFIX = "Failed to sign content: ";

// Where a signing_key value leads: a value that starts with "pkcs11:" is a token's key, one that
// starts with "ssh-agent:" an agent's key, anything else a file path (so a file whose name starts
// so is written "./pkcs11:...").
enum class KeyRoute { file, token, agent };
KeyRoute key_route(std::string_view signing_key);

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
  // configured ('signing_key')". A token's key is logged into (core/token_key.hpp), an agent's
  // key found (core/agent_key.hpp); their failures begin "Failed to use signing key: ".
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
  // The routes of keys that sign outside the process.
  static Outcome<SigningKey> open_token_key(std::string_view uri, Unlock unlock);
  static Outcome<SigningKey> open_agent_key(std::string_view reference);
  std::unique_ptr<Held> held_;
};

}  // namespace kestrov::core
