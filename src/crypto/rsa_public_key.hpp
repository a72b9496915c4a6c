// RSA public keys: reading them in the forms people hand around, writing the standard form, and
// checking RSASSA-PKCS1-v1_5 SHA-256 signatures with them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "crypto/bytes.hpp"
#include "crypto/key_rejection.hpp"
#include "crypto/rsa_numbers.hpp"

namespace kestrov::crypto {

// Why bytes offered as a public key were refused: what they hold, so that a message can name it.
namespace refusal {
// None of the accepted forms, and no PEM block of another kind either (garbage, a malformed or
// truncated structure, bytes after it, several blocks, a body that is not standard Base64).
struct NotAKey {
  friend bool operator==(const NotAKey&, const NotAKey&) = default;
};
// A PEM block of another kind; `label` as written after "BEGIN ", e.g. "PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "CERTIFICATE". Its body is never decoded.
struct OtherPemBlock {
  std::string label;
  friend bool operator==(const OtherPemBlock&, const OtherPemBlock&) = default;
};
// A SubjectPublicKeyInfo of another algorithm: "EC", "Ed25519", "Ed448", "X25519", "X448",
// "DSA", "DH", "RSASSA-PSS", or the object identifier in dotted form ("1.2.3.4") for others.
struct NotRsa {
  std::string algorithm;
  friend bool operator==(const NotRsa&, const NotRsa&) = default;
};
// An RSA key whose modulus of `bits` bits is outside MIN_MODULUS_BITS..MAX_MODULUS_BITS.
struct RsaSizeOutOfRange {
  std::size_t bits;
  friend bool operator==(const RsaSizeOutOfRange&, const RsaSizeOutOfRange&) = default;
};
// PKCS#8 DER (or another DER SEQUENCE that begins with an INTEGER and is no RSAPublicKey, such
// as a bare RSAPrivateKey) that the strict private key reader refused.
struct PrivateKeyRejected {
  KeyRejection rejection;
  friend bool operator==(const PrivateKeyRejected&, const PrivateKeyRejected&) = default;
};
}  // namespace refusal

using PublicKeyRefusal = std::variant<refusal::NotAKey, refusal::OtherPemBlock, refusal::NotRsa,
                                      refusal::RsaSizeOutOfRange, refusal::PrivateKeyRejected>;

// What refused bytes hold, in words that can follow a file name: "not an RSA public key (...)",
// "a PEM \"CERTIFICATE\" block", "an EC public key", "a 1024-bit RSA key", "a private key
// refused as TooSmall". Lower case, no final full stop.
std::string describe(const PublicKeyRefusal& refusal);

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
