// Making new RSA signing keys.
#pragma once

#include <array>
#include <cstddef>
#include <expected>

#include "crypto/errors.hpp"
#include "crypto/rsa_public_key.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::crypto {

// The key sizes, in bits, that generate_rsa_key makes.
inline constexpr std::array<std::size_t, 3> GENERATED_KEY_BITS = {2048, 3072, 4096};

// The public exponent of every generated key.
inline constexpr unsigned long GENERATED_KEY_EXPONENT = 65537;

struct GeneratedRsaKey {
  // PKCS#8 PrivateKeyInfo v1 with rsaEncryption and NULL parameters, holding a two-prime
  // RSAPrivateKey of version 0; minimal DER throughout, no attributes. The form that
  // RsaPrivateKey::from_pkcs8_der reads: read it back before writing it anywhere.
  SecretBytes pkcs8_der;
  RsaPublicKey public_key;
};

// Generates a two-prime RSA key of `bits` (one of GENERATED_KEY_BITS) with public exponent
// GENERATED_KEY_EXPONENT: two primes of bits / 2 bits each, a modulus of exactly `bits` bits,
// from a generator seeded from the system random source. A 4096-bit key can take seconds. Every
// intermediate number is wiped when released. Fails for an unsupported size, when the random
// source fails, or when the generator does.
std::expected<GeneratedRsaKey, KeygenError> generate_rsa_key(std::size_t bits);

}  // namespace kestrov::crypto
