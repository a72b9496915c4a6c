// RSA public keys: reading their two DER forms, writing the standard form, and checking
// RSASSA-PKCS1-v1_5 SHA-256 signatures with them. Key files of every form are read by
// key_file.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/bytes.hpp"
#include "crypto/errors.hpp"

namespace kestrov::crypto {

// The PEM labels of the public key forms: SubjectPublicKeyInfo and PKCS#1 RSAPublicKey.
inline constexpr std::string_view SPKI_PEM_LABEL = "PUBLIC KEY";
inline constexpr std::string_view PKCS1_PEM_LABEL = "RSA PUBLIC KEY";

// The outcome of checking a signature.
enum class SignatureCheck {
  valid,         // made by this key's private half over exactly these bytes
  invalid,       // the right length, but not a signature of these bytes by this key
  wrong_length,  // not exactly modulus_length() bytes, so never checked
};

// An RSA public key (modulus and public exponent) whose numbers keep the rules of
// rsa_numbers.hpp. A plain value: copyable, and holding nothing secret.
class RsaPublicKey {
 public:
  // The key with big-endian modulus `n` and exponent `e` (leading zero bytes ignored) when they
  // keep the rules of rsa_numbers.hpp: RsaSizeOutOfRange for a modulus outside the sizes,
  // NotAKey for an even modulus or an exponent that breaks a rule.
  static std::expected<RsaPublicKey, PublicKeyRefusal> from_numbers(ByteView n, ByteView e);

  // The key in a DER SubjectPublicKeyInfo spanning `der`,
  //   SEQUENCE { SEQUENCE { algorithm OID, parameters }, BIT STRING (RSAPublicKey) },
  // for rsaEncryption with NULL parameters: NotRsa naming the algorithm of another key, NotAKey
  // for anything malformed (rsaEncryption with other parameters included).
  static std::expected<RsaPublicKey, PublicKeyRefusal> from_spki_der(ByteView der);

  // The key in a DER PKCS#1 RSAPublicKey ::= SEQUENCE { n, e } spanning `der`.
  static std::expected<RsaPublicKey, PublicKeyRefusal> from_pkcs1_der(ByteView der);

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
  // The public half of a signing key, whose modulus obeys the signing key's rules instead.
  friend class RsaPrivateKey;

  RsaPublicKey(std::string n, std::string e, std::size_t modulus_bits)
      : n_(std::move(n)), e_(std::move(e)), modulus_bits_(modulus_bits) {}

  std::string n_;  // big-endian magnitude, no leading zero byte
  std::string e_;  // likewise
  std::size_t modulus_bits_;
};

}  // namespace kestrov::crypto
