// Key files: which form a file's bytes hold, and the key read from them. Each reader below knows
// one form; this is the one place that chooses between them, so that a new form of private key
// is added here and every caller reads it.
#pragma once

#include <expected>
#include <variant>

#include "crypto/bytes.hpp"
#include "crypto/encrypted_key.hpp"
#include "crypto/errors.hpp"
#include "crypto/rsa_key.hpp"
#include "crypto/rsa_public_key.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::crypto {

// The forms of private key file.
enum class PrivateKeyForm {
  // A PKCS#8 PrivateKeyInfo in DER, and whatever no other form claims, so that its refusal is
  // the strict reader's: read_private_key_file.
  Pkcs8Der,
  // An EncryptedPrivateKeyInfo, DER or PEM ("ENCRYPTED PRIVATE KEY"): read_encrypted_key judges
  // it without the passphrase, unlock_private_key reads it with one.
  Encrypted,
};

// The form that a private key file's bytes hold, told by their structure: a PEM block labelled
// "ENCRYPTED PRIVATE KEY", or a DER SEQUENCE that begins with a SEQUENCE (an algorithm
// identifier, where a PrivateKeyInfo begins with its INTEGER version) not followed by the BIT
// STRING of a SubjectPublicKeyInfo, is Encrypted. Judged from the headers of the first elements
// only, so that a truncated or damaged encrypted key is still taken for one and refused as such.
PrivateKeyForm private_key_form(ByteView bytes);

// The signing key in the bytes of a plain private key file: a PKCS#8 DER PrivateKeyInfo, read by
// RsaPrivateKey::from_pkcs8_der with all its checks. Anything else is refused with the rejection
// that reader gives it (InvalidEncoding), an encrypted key too: it needs unlock_private_key.
// Copies nothing of `bytes` outside wiped memory.
std::expected<RsaPrivateKey, KeyRejection> read_private_key_file(ByteView bytes);

// An encrypted key unlocked: the key, and the PrivateKeyInfo DER it was read from, in wiped
// memory, for writing the key again under another passphrase or none.
struct UnlockedKey {
  RsaPrivateKey key;
  SecretBytes private_key_info;
};

// Why an encrypted key was not unlocked: decrypt_private_key's refusal (WrongPassphrase, or a
// parameter that does not hold), or the strict reader's rejection of the decrypted bytes.
using UnlockError = std::variant<EncryptedKeyError, KeyRejection>;

// Decrypts `key` (as read_encrypted_key read it) with `passphrase` and reads the PrivateKeyInfo
// with RsaPrivateKey::from_pkcs8_der and all its checks.
std::expected<UnlockedKey, UnlockError> unlock_private_key(const EncryptedKey& key,
                                                           ByteView passphrase);

// The public key in the bytes of a file in any of these forms:
//  - SubjectPublicKeyInfo, PEM ("-----BEGIN PUBLIC KEY-----") or DER, for rsaEncryption with
//    NULL parameters;
//  - PKCS#1 RSAPublicKey, PEM ("-----BEGIN RSA PUBLIC KEY-----") or DER;
//  - a private key file of a form that read_private_key_file reads, of which the public half is
//    taken and held to the rules of public keys: only the structure of the private key is
//    checked (refused as PrivateKeyRejected), never its private numbers, so a key that signing
//    refuses (3000 bits, exponent 3) still gives the public key that its other forms give. The
//    caller holds such bytes in SecretBytes.
// An encrypted private key is refused as such (EncryptedPrivateKey): its public half needs the
// passphrase. DER is strict (minimal definite lengths, minimal positive integers, nothing after
// the structure); PEM is exactly one block with a standard Base64 body in lines, with any text
// before and after it (pem.hpp). A PEM block of any other label is refused by its label,
// undecoded. The numbers must keep the rules of rsa_numbers.hpp.
std::expected<RsaPublicKey, PublicKeyRefusal> read_public_key_file(ByteView bytes);

}  // namespace kestrov::crypto
