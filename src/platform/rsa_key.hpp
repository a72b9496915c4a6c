// The RSA signing key: a strict reader of PKCS#8 DER private keys and RSASSA-PKCS1-v1_5 signing
// with SHA-256 over OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrov::platform {

// Deleter that hands an OpenSSL object back to the library's free function, for
// std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>> and the like.
template <auto free_function>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    free_function(object);
  }
};

// Why a key file was refused. Each has a fixed word that users see after
// "Failed to parse private key: ".
enum class KeyRejection {
  InvalidEncoding,
  VersionNotSupported,
  WrongAlgorithm,
  TooSmall,
  TooLarge,
  InvalidComponent,
  PrivateModulusLenNotMultipleOf512Bits,
  InconsistentComponents,
  UnexpectedError,
};

// The word for `rejection`, spelt like the enumerator ("TooSmall").
std::string_view rejection_word(KeyRejection rejection);

using ByteView = std::span<const unsigned char>;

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

// An RSA private key that passed every check, ready to sign. Move-only; the OpenSSL key wipes
// its private components when it is freed.
class RsaPrivateKey {
 public:
  // Reads, checks and builds the key (see rsa_key.cpp for the order of the checks). Copies
  // nothing of `der` outside OpenSSL's key and wiped temporaries; the caller wipes `der`.
  static std::expected<RsaPrivateKey, KeyRejection> from_pkcs8_der(ByteView der);

  // Length of the modulus, and so of every signature, in bytes.
  std::size_t modulus_length() const { return modulus_length_; }

  // Signs `message` with RSASSA-PKCS1-v1_5 and SHA-256 into `signature`, which must be exactly
  // modulus_length() bytes. The error is OpenSSL's description of the first queued error, or a
  // fixed text when OpenSSL gives none.
  std::expected<void, std::string> sign_sha256(ByteView message, std::span<unsigned char> signature) const;

 private:
  using Pkey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;

  RsaPrivateKey(Pkey key, std::size_t modulus_length) : key_(std::move(key)), modulus_length_(modulus_length) {}

  Pkey key_;
  std::size_t modulus_length_;
};

}  // namespace kestrov::platform
