// Making a new signing key and writing it with its public key, never over a file that exists
// unless asked to.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "crypto/rsa_keygen.hpp"

namespace kestrov::core {

// Where the public key of the private key file at `private_key_path` goes: ".pub" added.
std::string public_key_path(std::string_view private_key_path);

// Fails naming the first of `paths` that exists (a symbolic link counts, even a dangling one),
// saying that --force replaces it. Asked before a key is made, so that a refusal costs nothing;
// writing checks again.
Result<void> refuse_existing_key_files(std::span<const std::string> paths);

// A new two-prime RSA key of `bits` (one of crypto::GENERATED_KEY_BITS) with exponent
// crypto::GENERATED_KEY_EXPONENT, already read back through the strict reader that signing uses,
// so that `sign` always accepts it. Fails with "Failed to generate key: " and the reason.
Result<crypto::GeneratedRsaKey> generate_signing_key(std::size_t bits);

// Writes `private_key_file` (the bytes of the private key file: PKCS#8 DER, plain or encrypted;
// mode 0600 whatever the umask) to `private_key_path` and `public_key` (SubjectPublicKeyInfo PEM,
// 0666 less the umask) to public_key_path() of it. Both are written whole and flushed under
// temporary names beside their own, and then both are given their names or neither
// (os::place_together): a name that cannot be taken (a directory, or without `force` any
// existing entry, even one made since refuse_existing_key_files asked) fails before either file
// is placed; with `force` each replaces what is there (following links), and should the second
// fail, the first old file is put back.
Result<void> write_key_pair(const std::string& private_key_path, crypto::ByteView private_key_file,
                            const crypto::RsaPublicKey& public_key, bool force);

}  // namespace kestrov::core
