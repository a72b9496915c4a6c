// What crypto/ reports when it refuses or fails: values, never text. The words users see for each
// are made in one place above it (core/crypto_words.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "os/system_error.hpp"

namespace kestrov::crypto {

// Why a private key was refused, one reason each; users see the enumerator's own name.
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
// as a bare RSAPrivateKey) whose structure the strict private key reader refused: only
// InvalidEncoding, VersionNotSupported or WrongAlgorithm, since its numbers are judged as a public
// key's.
struct PrivateKeyRejected {
  KeyRejection rejection;
  friend bool operator==(const PrivateKeyRejected&, const PrivateKeyRejected&) = default;
};
// A private key encrypted under a passphrase (EncryptedPrivateKeyInfo, DER or PEM), which is not
// decrypted to read a public key: its public half is to be given on its own.
struct EncryptedPrivateKey {
  friend bool operator==(const EncryptedPrivateKey&, const EncryptedPrivateKey&) = default;
};
}  // namespace refusal

using PublicKeyRefusal = std::variant<refusal::NotAKey, refusal::OtherPemBlock, refusal::NotRsa,
                                      refusal::RsaSizeOutOfRange, refusal::PrivateKeyRejected,
                                      refusal::EncryptedPrivateKey>;

// The kernel's random source, which signing and key generation draw from, failed; `error` is what
// getrandom() left in errno.
struct RandomSourceFailed {
  os::Errno error;
  friend bool operator==(const RandomSourceFailed&, const RandomSourceFailed&) = default;
};

enum class SignFailure {
  BufferLength,     // the signature buffer is not the modulus length
  RsaOperation,     // the private operation did not check out against the public key
  SignatureLength,  // the result did not fit the modulus length
};

using SignError = std::variant<SignFailure, RandomSourceFailed>;

enum class KeygenFailure {
  GeneratorFailed,  // Nettle's generator gave up
  EncodingFailed,   // the PKCS#8 encoding did not fill its buffer exactly
  WrongSize,        // the key made is not of the size asked for
};

// A key size other than those of GENERATED_KEY_BITS was asked for.
struct UnsupportedKeySize {
  std::size_t bits;
  friend bool operator==(const UnsupportedKeySize&, const UnsupportedKeySize&) = default;
};

using KeygenError = std::variant<KeygenFailure, UnsupportedKeySize, RandomSourceFailed>;

}  // namespace kestrov::crypto
