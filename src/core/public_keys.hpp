// The public keys that signatures are checked with: reading one from a file in any of the forms
// people hand around, choosing the trusted keys of a run, and the fingerprint users compare.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/message.hpp"
#include "crypto/rsa_public_key.hpp"

namespace kestrov::core {

// "sha256:" and the 64 lowercase hexadecimal digits of SHA-256 over the key's
// SubjectPublicKeyInfo DER: what `openssl pkey -pubin -in KEY -outform DER | sha256sum` prints.
std::string fingerprint_text(const crypto::RsaPublicKey& key);

// The RSA public key in the file at `path`: SubjectPublicKeyInfo or PKCS#1 RSAPublicKey, PEM or
// DER, or the public half of a PKCS#8 DER private key. The file's bytes are held in wiped memory,
// since it may hold a private key. Fails with "Failed to read public key: " + path + ": " and the
// system error text, or what the file holds and why that will not do.
Result<crypto::RsaPublicKey> read_public_key(const std::string& path);

// A key that a run trusts, read once and checked against every file.
struct TrustedKey {
  std::string path;
  crypto::RsaPublicKey key;
  std::string fingerprint;  // fingerprint_text(key)
};

// The keys to check signatures with: each of `given` in order; without any, `public_keys` of the
// configuration; without that, the public half of its `signing_key`, which for a key encrypted
// under a passphrase is the public key beside it (KEY.pub), never asked for. Fails on the first
// key that cannot be read, and when there is no key at all.
Result<std::vector<TrustedKey>> trusted_keys(std::span<const std::string> given,
                                             const std::optional<Config>& config);

}  // namespace kestrov::core
