// The RSA signing key: a strict reader of PKCS#8 DER private keys, RSASSA-PKCS1-v1_5 signing
// with SHA-256, and the key's public half. No crypto library type appears here.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/errors.hpp"
#include "crypto/rsa_public_key.hpp"

namespace kestrov::crypto {

// The integers of a two-prime RSA private key, each as its big-endian magnitude without a sign
// byte (never empty, never beginning with a zero byte). They view into the DER bytes that they
// were read from and live no longer than those.
struct RsaKeyComponents {
  ByteView n, e, d, p, q, dp, dq, qinv;
};

// Reads the structure of a PKCS#8 PrivateKeyInfo holding an RSAPrivateKey, and nothing else:
// exactly one DER SEQUENCE, no byte after it. Refuses with InvalidEncoding, VersionNotSupported
// or WrongAlgorithm only; the values of the integers are judged by RsaPrivateKey.
std::expected<RsaKeyComponents, KeyRejection> read_pkcs8_rsa_key(ByteView der);

// An RSA private key that passed every check, ready to sign. Move-only; its private numbers live
// in memory that is wiped when it is released.
class RsaPrivateKey {
 public:
  // Reads, checks and builds the key (see rsa_key.cpp for the order of the checks). Copies
  // nothing of `der` outside wiped memory; the caller wipes `der` (SecretBytes does).
  static std::expected<RsaPrivateKey, KeyRejection> from_pkcs8_der(ByteView der);

  RsaPrivateKey(RsaPrivateKey&& other) noexcept;
  RsaPrivateKey& operator=(RsaPrivateKey&& other) noexcept;
  ~RsaPrivateKey();

  // Length of the modulus, and so of every signature, in bytes.
  std::size_t modulus_length() const { return public_key_.modulus_length(); }

  // Signs `message` with RSASSA-PKCS1-v1_5 and SHA-256 into `signature`, which must be exactly
  // modulus_length() bytes. The private operation is blinded with numbers from the system
  // random source and its result checked with the public key before it is written. The error
  // says what failed: the buffer length, the random source, or the RSA operation.
  std::expected<void, SignError> sign_sha256(ByteView message,
                                             std::span<unsigned char> signature) const;

  // The public half: modulus and public exponent.
  const RsaPublicKey& public_key() const { return public_key_; }

 private:
  struct Secrets;  // the private numbers, in the crypto library's own form

  RsaPrivateKey(std::unique_ptr<Secrets> secrets, RsaPublicKey public_key);

  std::unique_ptr<Secrets> secrets_;
  RsaPublicKey public_key_;
};

}  // namespace kestrov::crypto
