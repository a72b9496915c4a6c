// Private key files as users keep them: a plain PKCS#8 DER key, or one protected by a passphrase
// (an EncryptedPrivateKeyInfo, DER or PEM). Opening asks for a passphrase only when the key has
// one, and only after everything about the file that can be judged without it has passed, so that
// no one types a passphrase for a key that would be refused anyway. Writing reads the new form
// back before anything is written, so that no key is ever replaced by bytes that do not open.
#pragma once

#include <optional>
#include <string>

#include "core/key_secrets.hpp"
#include "core/message.hpp"
#include "core/questions.hpp"
#include "crypto/rsa_key.hpp"
#include "crypto/rsa_public_key.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::core {

// How a private key file holds its key: DER, or PEM text (an encrypted key only, labelled
// "ENCRYPTED PRIVATE KEY", as openssl writes it by default).
enum class KeyFileText { der, pem };

// A private key file, opened.
struct OpenedKeyFile {
  crypto::RsaPrivateKey key;
  crypto::SecretBytes private_key_info;  // the PKCS#8 DER the key was read from
  bool encrypted = false;                // whether the file is protected by a passphrase
  KeyFileText text = KeyFileText::der;   // how the file holds it
};

// Opens the private key file at `path`, read whole into wiped memory. A plain key is held to
// every rule of the strict reader. An encrypted one has its scheme and parameters checked first,
// then its passphrase is taken as key_passphrase() takes it (once per call), and the decrypted
// key is held to the same rules. Fails with "Failed to parse private key: " and why: the file
// cannot be read; the rule a key breaks ("InvalidEncoding", "TooSmall", ...); a damaged encrypted
// key; a scheme that is not read, named, with the openssl command that re-encrypts the key; an
// iteration count of 0 or over crypto::MAX_PBKDF2_ITERATIONS. A passphrase that does not open
// the key (or bytes that do not read once decrypted): "Wrong passphrase for KEY (or the key file is
// damaged)", never asked again. And whatever ends taking the passphrase (no terminal, Ctrl-C).
Outcome<OpenedKeyFile> open_private_key_file(const std::string& path, const KeySecrets& secrets,
                                             const Questions& questions);

// Whether the file at `path` holds an encrypted private key; false for a file that cannot be
// read, which open_private_key_file then refuses with its reason.
bool holds_encrypted_key(const std::string& path);

// The bytes of a private key file for `private_key_info`, the PKCS#8 DER of `public_key`: with a
// passphrase, encrypted under it as crypto::encrypt_private_key writes it (PBES2,
// PBKDF2-HMAC-SHA256 with crypto::WRITTEN_PBKDF2_ITERATIONS iterations, AES-256-CBC), in DER or
// as PEM text as `text` says; without one, the DER itself (the one form of plain key that is
// read). Either is read back (decrypted, and held to the strict reader's rules) and must give
// `public_key` again. Fails with `failure_prefix` and what went wrong.
Result<crypto::SecretBytes> key_file_bytes(const crypto::SecretBytes& private_key_info,
                                           const crypto::RsaPublicKey& public_key,
                                           const std::optional<crypto::SecretBytes>& passphrase,
                                           KeyFileText text, std::string_view failure_prefix);

}  // namespace kestrov::core
