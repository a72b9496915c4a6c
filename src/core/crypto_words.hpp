// The words users see for what crypto/ refuses and fails at: the one place its error values
// become text. Each is lower case, without a final full stop, to follow a message's prefix.
#pragma once

#include <string>
#include <string_view>

#include "crypto/encrypted_key.hpp"
#include "crypto/errors.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::core {

// The word for `rejection`, spelt like the enumerator ("TooSmall").
std::string_view rejection_word(crypto::KeyRejection rejection);

// What refused bytes hold, in words that can follow a file name: "not an RSA public key (...)",
// "a PEM \"CERTIFICATE\" block, not a public key", "an EC public key, not RSA", "a 1024-bit RSA
// key, outside 2048 to 4096 bits", "a private key that is refused as TooSmall".
std::string describe(const crypto::PublicKeyRefusal& refusal);

// What to do about a refusal, to follow describe(): for a private key in PEM, which is how most
// tools write one, the command that gives the form that is read; for an encrypted private key,
// to give its public key instead; "" for every other refusal.
std::string advice(const crypto::PublicKeyRefusal& refusal);

// "the system random source failed: " and the system error text.
std::string describe(const crypto::RandomSourceFailed& failure);

// "the RSA operation did not check out against the public key", or what else failed.
std::string describe(const crypto::SignError& error);

// "keys of 1024 bits are not made; the sizes are 2048, 3072 and 4096", "the RSA key generator
// failed", or what else failed.
std::string describe(const crypto::KeygenError& error);

// What is refused about the encrypted key file at `key_path`, to follow "Failed to parse private
// key: ": that it is damaged and where; a scheme, key derivation, pseudo-random function or
// cipher that is not read, by name ("pbeWithMD5AndDES-CBC", "scrypt", "des-ede3-cbc") or dotted
// identifier, with the openssl command that re-encrypts the key in a form that is read; an
// iteration count over the limit. The path is shown through text::display_line.
std::string describe(const crypto::EncryptedKeyError& error, std::string_view key_path);

// Why a file that hands over a secret was not read, to follow its name: the system error text, or
// "group or others may read or change it (mode 0644): make it yours alone with chmod 600".
std::string describe(const crypto::OwnerOnlyFileRefusal& refusal);

}  // namespace kestrov::core
