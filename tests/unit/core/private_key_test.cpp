/*
 * Checks that private key files are opened, decrypted and written without the key changing on the
 * way. Encrypted samples come from the openssl command run on a shared test key, so an opened key
 * can be compared with that key's known DER bytes. The opening tests also look at the questions,
 * since a passphrase is asked for at most once per call and not at all when it would be of no use.
 * The writing test goes the other way and reads back what key_file_bytes made.
 */
#include "core/private_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/encrypted_key.hpp"
#include "crypto/key_file.hpp"
#include "crypto/pem.hpp"
#include "fake_prompter.hpp"
#include "test_keys.hpp"

namespace kestrov::core {
namespace {

using testing_keys::made_by;
using testing_keys::quoted;
using testing_keys::scratch;
using testing_keys::test_key;
using testing_keys::write_bytes;
using testing_support::FakePrompter;

// The 2048-bit test key encrypted by `openssl pkcs8 -topk8 <options>` under "pw", on disk.
std::string encrypted_key_file(const std::string& name, const std::string& options) {
  // The legacy provider is named together with default because naming any provider stops OpenSSL
  // from loading the default one by itself.
  const std::string& bytes =
      made_by(name, "openssl pkcs8 -topk8 -provider legacy -provider default " + options + " -in " +
                        quoted(test_key(2048).pem_path) + " -passout pass:pw -out \"$OUT\"");
  const auto path = scratch().path() / name;
  write_bytes(path, bytes);
  return path.string();
}

std::string error_text(const Stop& stop) {
  const auto* message = std::get_if<Message>(&stop);
  return message ? message->text : "(not a message)";
}

TEST(OpenPrivateKeyFile, OpensAPlainKeyWithoutAsking) {
  KeySecrets secrets;
  FakePrompter prompter;
  const auto opened =
      open_private_key_file(test_key(2048).der_path.string(), secrets, Questions({}, prompter));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->encrypted);
  // Compared inside EXPECT_TRUE, so a failure does not print the private key's bytes as EXPECT_EQ
  // would.
  EXPECT_TRUE(crypto::text_of(opened->private_key_info.view()) == test_key(2048).der);
  EXPECT_TRUE(prompter.asked.empty());
}

TEST(OpenPrivateKeyFile, AsksOnceForAnEncryptedKey) {
  const std::string path = encrypted_key_file("enc.der", "-v2 aes-128-cbc -outform DER");
  KeySecrets secrets;
  FakePrompter prompter;
  // The second reply is a spare: a needless second question would be answered and then show up in
  // asked.
  prompter.secrets = {"pw", "pw"};
  const auto opened = open_private_key_file(path, secrets, Questions({}, prompter));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->encrypted);
  EXPECT_TRUE(crypto::text_of(opened->private_key_info.view()) == test_key(2048).der);
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"Enter passphrase for " + path + ": "});

  // The right passphrase waits behind the wrong one, so a retry would succeed and be noticed.
  prompter.secrets = {"not pw", "pw"};
  const auto wrong = open_private_key_file(path, secrets, Questions({}, prompter));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(error_text(wrong.error()),
            "Wrong passphrase for " + path + " (or the key file is damaged)");
  EXPECT_EQ(prompter.asked.size(), 2u);  // once more, never a retry
}

// A key that cannot be read is refused before anyone is asked for its passphrase.
TEST(OpenPrivateKeyFile, RefusesAnUnreadSchemeWithoutAsking) {
  // The scheme is named in the file outside the encrypted part, so it can be judged before a
  // passphrase is known.
  const std::string path = encrypted_key_file("des3.der", "-v2 des3 -outform DER");
  KeySecrets secrets;
  FakePrompter prompter;
  prompter.secrets = {"pw"};
  const auto opened = open_private_key_file(path, secrets, Questions({}, prompter));
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_text(opened.error()),
            "Failed to parse private key: the key is encrypted with PBES2 with des-ede3-cbc, which "
            "is not read here (PBES2 with PBKDF2 and AES-CBC is); re-encrypt it: openssl pkcs8 "
            "-topk8 -v2 aes-256-cbc -in " +
                path + " -out NEW.der -outform DER");
  EXPECT_TRUE(prompter.asked.empty());
}

TEST(KeyFileBytes, ReadsBackWhatItWrites) {
  const auto& key = test_key(2048);
  crypto::SecretBytes info(key.der.size());
  std::copy(key.der.begin(), key.der.end(), info.data());
  // Taken from the same key, as key_file_bytes checks its result against this public key before it
  // returns the bytes.
  const auto public_key = crypto::read_private_key_file(info.view())->public_key();

  const auto plain = key_file_bytes(info, public_key, std::nullopt, KeyFileText::pem, "!");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(crypto::text_of(plain->view()) == key.der);

  std::optional<crypto::SecretBytes> passphrase(std::in_place, 2);
  std::copy_n("pw", 2, passphrase->data());
  // Encrypted, in either form; a plain key is DER whatever the text asked for (above).
  for (const auto text : {KeyFileText::der, KeyFileText::pem}) {
    const auto encrypted = key_file_bytes(info, public_key, passphrase, text, "!");
    ASSERT_TRUE(encrypted);
    // A label is found only in PEM, so one comparison requires it for pem and forbids it for der.
    EXPECT_EQ(crypto::pem::label_of(encrypted->view()).has_value(), text == KeyFileText::pem);
    const auto read = crypto::read_encrypted_key(encrypted->view());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->iterations, crypto::WRITTEN_PBKDF2_ITERATIONS);
    const auto unlocked = crypto::unlock_private_key(*read, crypto::bytes_of("pw"));
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(crypto::text_of(unlocked->private_key_info.view()) == key.der);
  }

  // Bytes that are not the key given are never handed out.
  const auto other = crypto::read_private_key_file(crypto::bytes_of(test_key(3072).der));
  // The 2048-bit key is paired with the public half of the 3072-bit one, which cannot match. The
  // last argument becomes the start of the error's text.
  const auto refused =
      key_file_bytes(info, other->public_key(), std::nullopt, KeyFileText::der, "Failed: ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Failed: the key does not read back as it was");
}

}  // namespace
}  // namespace kestrov::core
