// Private keys at rest: a PKCS#8 PrivateKeyInfo encrypted under a passphrase, held in an
// EncryptedPrivateKeyInfo (DER, or PEM "ENCRYPTED PRIVATE KEY"). Read as openssl writes it
// (PBES2: PBKDF2 over HMAC-SHA1, -SHA256 or -SHA512, then AES-128, -192 or -256 in CBC mode) and
// written so that openssl reads it. Reading is split in two, so that a key that cannot be read
// is refused before anyone is asked for its passphrase: read_encrypted_key judges everything
// but the passphrase, decrypt_private_key does the work that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::crypto {

// The label of the PEM block that holds an encrypted key.
inline constexpr std::string_view ENCRYPTED_PRIVATE_KEY_LABEL = "ENCRYPTED PRIVATE KEY";

// The most PBKDF2 iterations a key file may ask for. Each costs about half a microsecond, so a
// hostile or careless file can hold a run for seconds, never for hours.
inline constexpr std::uint32_t MAX_PBKDF2_ITERATIONS = 10'000'000;

// The iterations encrypt_private_key writes: the count recommended today for
// PBKDF2-HMAC-SHA256, a fifth of a second or so to unlock a key, and that much per guess for
// whoever holds a copy of the file.
inline constexpr std::uint32_t WRITTEN_PBKDF2_ITERATIONS = 600'000;

// The salt lengths read, in bytes: openssl writes 8, encrypt_private_key writes 16; less than
// 8 is refused as too weak, more than 64 as no writer's.
inline constexpr std::size_t MIN_SALT_LENGTH = 8;
inline constexpr std::size_t MAX_SALT_LENGTH = 64;
inline constexpr std::size_t WRITTEN_SALT_LENGTH = 16;

// The pseudo-random functions that PBKDF2 may use here.
enum class Pbkdf2Prf { HmacSha1, HmacSha256, HmacSha512 };

// The ciphers that may encrypt the key here, all with a 16-byte initialisation vector.
enum class KeyCipher { Aes128Cbc, Aes192Cbc, Aes256Cbc };

// Why an encrypted key was refused. Each comment says what the user must be told; an
// Unsupported* refusal also names the algorithm (EncryptedKeyError::algorithm, or its dotted
// object identifier when it has no name here) and should say how to re-encrypt the key:
// `openssl pkcs8 -topk8 -v2 aes-256-cbc -in KEY -out NEW` (after decrypting it with the
// scheme's own tool, if openssl cannot).
enum class EncryptedKeyProblem {
  // The key file is damaged: it is not an EncryptedPrivateKeyInfo in strict DER (truncated,
  // bytes after it, a wrong element, a length not in its shortest form, an encrypted part that
  // is not whole blocks), or its PEM armour is broken.
  Malformed,
  // The key is encrypted with a scheme other than PBES2: name it (a PBES1 or PKCS#12 scheme
  // such as pbeWithMD5AndDES-CBC, or the dotted identifier).
  UnsupportedScheme,
  // PBES2 with a key derivation other than PBKDF2: name it (scrypt, or the dotted identifier).
  UnsupportedKeyDerivation,
  // PBKDF2 with a pseudo-random function other than hmacWithSHA1, hmacWithSHA256 or
  // hmacWithSHA512: give its dotted identifier.
  UnsupportedPrf,
  // PBES2 with a cipher other than aes-128-cbc, aes-192-cbc or aes-256-cbc: name it
  // (des-ede3-cbc, des-cbc, rc2-cbc, or the dotted identifier).
  UnsupportedCipher,
  // The key file is damaged: its iteration count is 0.
  ZeroIterations,
  // The key asks for more than 10,000,000 iterations (MAX_PBKDF2_ITERATIONS): refused before
  // any is done, since a count as large as the file likes could hold the run for as long as it
  // likes. Say the limit.
  TooManyIterations,
  // The key's salt is shorter than 8 bytes or longer than 64 (MIN_SALT_LENGTH,
  // MAX_SALT_LENGTH).
  BadSaltLength,
  // The key file is damaged: its initialisation vector is not 16 bytes.
  BadIvLength,
  // The key file is damaged: the key length it states does not fit its cipher.
  KeyLengthMismatch,
  // "Wrong passphrase for KEY (or the key file is damaged)": the decrypted bytes do not end in
  // valid padding or are not a PrivateKeyInfo. A damaged salt, IV or encrypted part looks the
  // same, and cannot be told apart.
  WrongPassphrase,
  // Only from encrypt_private_key: the bytes to encrypt are not a PrivateKeyInfo (a fault of
  // the caller, not of the user).
  NotPrivateKeyInfo,
  // Only from encrypt_private_key: the system random source failed, so no salt or IV could be
  // drawn.
  RandomSourceFailed,
};

// The refused algorithms that have a name to tell users, spelt as openssl spells them.
enum class RefusedAlgorithm {
  Unnamed,  // no name here: tell the dotted identifier
  // PBES1
  PbeWithMd2AndDesCbc,   // pbeWithMD2AndDES-CBC
  PbeWithMd2AndRc2Cbc,   // pbeWithMD2AndRC2-CBC
  PbeWithMd5AndDesCbc,   // pbeWithMD5AndDES-CBC
  PbeWithMd5AndRc2Cbc,   // pbeWithMD5AndRC2-CBC
  PbeWithSha1AndDesCbc,  // pbeWithSHA1AndDES-CBC
  PbeWithSha1AndRc2Cbc,  // pbeWithSHA1AndRC2-CBC
  // PKCS#12 password-based encryption
  PbeWithSha1And128BitRc4,         // pbeWithSHA1And128BitRC4
  PbeWithSha1And40BitRc4,          // pbeWithSHA1And40BitRC4
  PbeWithSha1And3KeyTripleDesCbc,  // pbeWithSHA1And3-KeyTripleDES-CBC
  PbeWithSha1And2KeyTripleDesCbc,  // pbeWithSHA1And2-KeyTripleDES-CBC
  PbeWithSha1And128BitRc2Cbc,      // pbeWithSHA1And128BitRC2-CBC
  PbeWithSha1And40BitRc2Cbc,       // pbeWithSHA1And40BitRC2-CBC
  // PBES2 key derivations
  Scrypt,  // scrypt
  // PBES2 ciphers
  DesEde3Cbc,  // des-ede3-cbc (3DES)
  DesCbc,      // des-cbc
  Rc2Cbc,      // rc2-cbc
};

struct EncryptedKeyError {
  EncryptedKeyProblem problem;
  // For the Unsupported* problems: the algorithm refused, and its object identifier in dotted
  // form ("1.2.840.113549.1.5.3"). Unnamed and empty otherwise.
  RefusedAlgorithm algorithm = RefusedAlgorithm::Unnamed;
  std::string oid;

  friend bool operator==(const EncryptedKeyError&, const EncryptedKeyError&) = default;
};

// An encrypted key whose every parameter has been checked: all that is left to judge needs the
// passphrase. Nothing here is secret.
struct EncryptedKey {
  Pbkdf2Prf prf = Pbkdf2Prf::HmacSha256;
  KeyCipher cipher = KeyCipher::Aes256Cbc;
  std::uint32_t iterations = 0;           // 1 to MAX_PBKDF2_ITERATIONS
  std::vector<unsigned char> salt;        // MIN_SALT_LENGTH to MAX_SALT_LENGTH bytes
  std::array<unsigned char, 16> iv = {};  // the cipher's initialisation vector
  std::vector<unsigned char> ciphertext;  // whole blocks, at least one
};

// Whether a key file's bytes hold an encrypted key rather than a plain one: a PEM block
// labelled "ENCRYPTED PRIVATE KEY", or DER whose outer SEQUENCE begins with a SEQUENCE (the
// encryption algorithm) where a PrivateKeyInfo begins with its INTEGER version. Judged from
// the first bytes only, so that a truncated or damaged encrypted key is still taken for one
// and refused as such by read_encrypted_key. Anything else (a plain key, or bytes that are no
// key at all) is left to the plain key reader.
bool is_encrypted_key_file(ByteView file);

// Reads and checks an encrypted key file (DER, or PEM as above) without its passphrase:
//   EncryptedPrivateKeyInfo ::= SEQUENCE {
//     SEQUENCE { OID pbes2, SEQUENCE {
//       SEQUENCE { OID pbkdf2, SEQUENCE { salt OCTET STRING, iterationCount INTEGER,
//                                          keyLength INTEGER OPTIONAL,
//                                          prf SEQUENCE { OID, NULL OPTIONAL } OPTIONAL } },
//       SEQUENCE { OID aes-N-cbc, iv OCTET STRING } } },
//     encryptedData OCTET STRING }
// in strict DER with nothing after it. The algorithms are judged before their parameters, so
// that a key made with a scheme we do not read is named as such whatever its parameters hold;
// every limit (iterations, salt, IV, key length) is checked here, before anything is derived.
// An absent prf is hmacWithSHA1; an explicit one is taken too, as some writers put it.
std::expected<EncryptedKey, EncryptedKeyError> read_encrypted_key(ByteView file);

// Derives the key from `passphrase` (its bytes as given: openssl uses the UTF-8 it was typed
// in), decrypts, and returns the PrivateKeyInfo DER in wiped memory, ready for the strict key
// reader, which judges the key itself. WrongPassphrase when the padding is wrong or the
// plaintext is not one DER SEQUENCE beginning with INTEGER, SEQUENCE and OCTET STRING. The
// derived key, the cipher's key schedule and the plaintext never leave wiped memory; the stack
// that Nettle worked in is overwritten before this returns. Takes `key.iterations` PBKDF2
// iterations: about a fifth of a second at WRITTEN_PBKDF2_ITERATIONS.
std::expected<SecretBytes, EncryptedKeyError> decrypt_private_key(const EncryptedKey& key,
                                                                  ByteView passphrase);

// Encrypts a PrivateKeyInfo DER under `passphrase` as an EncryptedPrivateKeyInfo DER:
// PBES2 with PBKDF2-HMAC-SHA256 (the prf written out, not left to the default),
// a fresh random salt of WRITTEN_SALT_LENGTH bytes, WRITTEN_PBKDF2_ITERATIONS iterations, no
// key length, and AES-256-CBC with a fresh random IV and PKCS#7 padding. The result is not
// secret. Refuses (NotPrivateKeyInfo) bytes that decrypt_private_key would not give back, and
// RandomSourceFailed; Malformed would mean that its own encoding failed (a fault here). Does not
// judge the passphrase: an empty one is encrypted with, as openssl does; refusing it is the
// caller's decision. Read the result back before replacing a key with it.
std::expected<std::string, EncryptedKeyError> encrypt_private_key(ByteView private_key_info,
                                                                  ByteView passphrase);

}  // namespace kestrov::crypto
