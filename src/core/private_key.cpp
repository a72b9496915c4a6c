/*
 * Opens private key files and builds the bytes of new ones. open_private_key_file() reads the file
 * and goes by its form: a plain key is parsed at once, while an encrypted one goes to
 * open_encrypted(), which parses the wrapping, obtains the passphrase and decrypts.
 * key_file_bytes() works the other way and runs the same crypto readers over its result before
 * returning it; storing the bytes is left to its caller. The small helpers at the top turn the
 * crypto errors of opening into the words the user sees.
 */
#include "core/private_key.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "constants.hpp"
#include "core/crypto_words.hpp"
#include "core/passphrase.hpp"
#include "crypto/encrypted_key.hpp"
#include "crypto/key_file.hpp"
#include "crypto/pem.hpp"
#include "os/system_error.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view PARSE_PREFIX = "Failed to parse private key: ";

Stop parse_stop(std::string_view reason) {
  return error_message(std::string(PARSE_PREFIX) + std::string(reason));
}

Stop wrong_passphrase(const std::string& path) {
  return error_message("Wrong passphrase for " + text::display_line(path) +
                       " (or the key file is damaged)");
}

crypto::SecretBytes copy_of(crypto::ByteView bytes) {
  crypto::SecretBytes copy(bytes.size());
  std::ranges::copy(bytes, copy.data());
  return copy;
}

// Why an encrypted key did not open, once its passphrase was given. Bytes that decrypt but do not
// parse are as likely a wrong passphrase as a damaged file; a key that parses and breaks a rule
// is named by the rule, since the passphrase was right.
Stop unlock_stop(const crypto::UnlockError& error, const std::string& path) {
  // The error is either a rule broken by the decrypted key or a failure of the encrypted wrapping.
  // The std::get below throws for anything else, so a further alternative in UnlockError would
  // need a branch of its own.
  if (const auto* rejection = std::get_if<crypto::KeyRejection>(&error)) {
    if (*rejection == crypto::KeyRejection::InvalidEncoding) return wrong_passphrase(path);
    return parse_stop(rejection_word(*rejection));
  }
  const auto& refused = std::get<crypto::EncryptedKeyError>(error);
  if (refused.problem == crypto::EncryptedKeyProblem::WrongPassphrase)
    return wrong_passphrase(path);
  return parse_stop(describe(refused, path));
}

Outcome<OpenedKeyFile> open_encrypted(const crypto::SecretBytes& file, const std::string& path,
                                      const KeySecrets& secrets, const Questions& questions) {
  // Needs no passphrase, so it has to stay ahead of key_passphrase(), which may prompt.
  const auto encrypted = crypto::read_encrypted_key(file.view());
  if (!encrypted) return std::unexpected(parse_stop(describe(encrypted.error(), path)));
  const auto passphrase = key_passphrase(path, secrets, questions);
  if (!passphrase) return std::unexpected(passphrase.error());
  auto unlocked = crypto::unlock_private_key(*encrypted, passphrase->view());
  if (!unlocked) return std::unexpected(unlock_stop(unlocked.error(), path));
  // Taken from the file as it was read, since the decrypted private_key_info no longer shows
  // whether its wrapping was PEM or DER.
  const auto text = crypto::pem::label_of(file.view()) ? KeyFileText::pem : KeyFileText::der;
  return OpenedKeyFile{std::move(unlocked->key), std::move(unlocked->private_key_info), true, text};
}

}  // namespace

Outcome<OpenedKeyFile> open_private_key_file(const std::string& path, const KeySecrets& secrets,
                                             const Questions& questions) {
  auto file = crypto::read_secret_file(path, MAX_KEY_FILE_SIZE);
  if (!file) return std::unexpected(parse_stop(os::system_error_text(file.error())));
  if (crypto::private_key_form(file->view()) == crypto::PrivateKeyForm::Encrypted)
    return open_encrypted(*file, path, secrets, questions);
  auto key = crypto::read_private_key_file(file->view());
  if (!key) return std::unexpected(parse_stop(rejection_word(key.error())));
  // A plain key file is itself the PKCS#8 DER, so its bytes move straight into private_key_info
  // once the key has been parsed from them. The text form stays at its default, der.
  return OpenedKeyFile{std::move(*key), std::move(*file), false};
}

bool holds_encrypted_key(const std::string& path) {
  const auto file = crypto::read_secret_file(path, MAX_KEY_FILE_SIZE);
  // A failed read ends the test at the left side, so the view of a missing file is not touched.
  // The bytes are dropped afterwards; opening the key reads the file again and judges what it
  // finds then.
  return file && crypto::private_key_form(file->view()) == crypto::PrivateKeyForm::Encrypted;
}

Result<crypto::SecretBytes> key_file_bytes(const crypto::SecretBytes& private_key_info,
                                           const crypto::RsaPublicKey& public_key,
                                           const std::optional<crypto::SecretBytes>& passphrase,
                                           KeyFileText text, std::string_view failure_prefix) {
  const auto failed = [&](const std::string& reason) {
    return std::unexpected(error_message(std::string(failure_prefix) + reason));
  };
  // Without a passphrase the requested text form is not looked at: the result is DER even when pem
  // was asked for. A passphrase that is present but empty still leads to encryption below; turning
  // empty ones away is the work of new_passphrase().
  if (!passphrase) {
    const auto read_back = crypto::read_private_key_file(private_key_info.view());
    // Parsing is not enough: a well-formed key whose public half differs from the expected one is
    // refused too.
    if (!read_back || read_back->public_key() != public_key)
      return failed("the key does not read back as it was");
    return copy_of(private_key_info.view());
  }
  const auto encrypted = crypto::encrypt_private_key(private_key_info.view(), passphrase->view());
  if (!encrypted) return failed(describe(encrypted.error(), ""));
  // The text as it is written is what is read back.
  const std::string written =
      text == KeyFileText::pem
          ? crypto::pem::encode(crypto::ENCRYPTED_PRIVATE_KEY_LABEL, crypto::bytes_of(*encrypted))
          : *encrypted;
  // The check starts from the finished text, so a mistake in the PEM encoding is caught as well as
  // one in the encryption.
  const auto bytes = crypto::bytes_of(written);
  const auto read = crypto::read_encrypted_key(bytes);
  // A failure to read the wrapping is put into the same type as a failure to unlock it, so the one
  // condition below covers both.
  auto unlocked =
      read ? crypto::unlock_private_key(*read, passphrase->view())
           : std::expected<crypto::UnlockedKey, crypto::UnlockError>(std::unexpected(read.error()));
  // Comparing the public keys alone would let altered private fields through, so the decrypted DER
  // must also equal the input byte for byte. The test of unlocked comes first because the others
  // read its value.
  if (!unlocked || unlocked->key.public_key() != public_key ||
      !std::ranges::equal(unlocked->private_key_info.view(), private_key_info.view())) {
    return failed("the encrypted key does not read back as the key");
  }
  // Returns the very bytes that were checked. Encrypting or encoding again after the check would
  // yield output that was not read back.
  return copy_of(bytes);
}

}  // namespace kestrov::core
