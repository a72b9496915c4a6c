// RSA public keys: reading them in the forms people hand around, writing the standard form, and
// checking RSASSA-PKCS1-v1_5 SHA-256 signatures with them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "crypto/bytes.hpp"
#include "crypto/errors.hpp"
#include "crypto/rsa_numbers.hpp"

namespace kestrov::crypto {

// The outcome of checking a signature.
enum class SignatureCheck {
  valid,         // made by this key's private half over exactly these bytes
  invalid,       // the right length, but not a signature of these bytes by this key
  wrong_length,  // not exactly modulus_length() bytes, so never checked
};

// An RSA public key (modulus and public exponent) that passed the checks below. A plain value:
// copyable, and holding nothing secret.
class RsaPublicKey {
 public:
  // Reads a public key from the bytes of a file in any of these forms:
  //  - SubjectPublicKeyInfo, PEM ("-----BEGIN PUBLIC KEY-----") or DER, for rsaEncryption
  //    with NULL parameters;
  //  - PKCS#1 RSAPublicKey, PEM ("-----BEGIN RSA PUBLIC KEY-----") or DER;
  //  - a PKCS#8 DER private key, read by RsaPrivateKey::from_pkcs8_der with all its checks, of
  //    which the public half is taken. The caller holds such bytes in SecretBytes.
  // DER is strict (minimal definite lengths, minimal positive integers, nothing after the
  // structure); PEM is exactly one block with a standard Base64 body in lines, white space
  // allowed only around the block. The modulus must be odd, of 2048 to 4096 bits; the public
  // exponent odd, at least 3 and below 2^33.
  static std::expected<RsaPublicKey, PublicKeyRefusal> read(ByteView bytes);

  // The key with big-endian modulus `n` and exponent `e` (leading zero bytes ignored), under
  // the rules of rsa_numbers.hpp.
  static std::expected<RsaPublicKey, PublicKeyRefusal> from_numbers(ByteView n, ByteView e);

  // Size of the modulus in bits (2048 for a 2048-bit key) and in bytes (the length of every
  // signature the key checks: 256 for a 2048-bit key).
  std::size_t modulus_bits() const { return modulus_bits_; }
  std::size_t modulus_length() const { return n_.size(); }

  // The DER SubjectPublicKeyInfo (rsaEncryption, NULL parameters, minimal DER).
  std::string spki_der() const;

  // The same as PEM, byte for byte what `openssl pkey -pubout` writes: "-----BEGIN PUBLIC
  // KEY-----", Base64 lines of 64 characters, "-----END PUBLIC KEY-----", each line ending in a
  // line feed.
  std::string spki_pem() const;

  // 64 lowercase hexadecimal digits: SHA-256 of spki_der(), as
  // `openssl pkey -pubin -in KEY -outform DER | sha256sum` prints it.
  std::string fingerprint() const;

  // Checks an RSASSA-PKCS1-v1_5 signature with SHA-256 of `message`. A signature of any length
  // but modulus_length() is refused unchecked.
  SignatureCheck verify_sha256(ByteView message, ByteView signature) const;

  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;

 private:
  friend class RsaPrivateKey;
  RsaPublicKey(std::string n, std::string e, std::size_t modulus_bits)
      : n_(std::move(n)), e_(std::move(e)), modulus_bits_(modulus_bits) {}

  std::string n_;  // big-endian magnitude, no leading zero byte
  std::string e_;  // likewise
  std::size_t modulus_bits_;
};

}  // namespace kestrov::crypto
