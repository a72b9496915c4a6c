/*
 * Tests the making of a signing key and the writing of its two files, the private key and the
 * public key beside it with .pub added. One generated key serves all the tests; each test that
 * writes uses a scratch directory of its own. The checks cover contents, permissions, what is left
 * in the directory after success or refusal, and the error texts.
 */
#include "core/keygen.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "crypto/rsa_key.hpp"
#include "scratch_dir.hpp"
#include "test_keys.hpp"

namespace kestrov::core {
namespace {

namespace fs = std::filesystem;
using testing_keys::read_bytes;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Drops the file type but keeps the setuid, setgid and sticky bits, so an unexpected one would
  // show up.
  return info.st_mode & 07777;
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    found.insert(entry.path().filename().string());
  return found;
}

const crypto::GeneratedRsaKey& new_key() {
  // Generated on the first call and kept for the whole run, because making an RSA key is slow.
  static const auto key = generate_signing_key(2048);
  if (!key) ADD_FAILURE() << key.error().text;
  return *key;
}

TEST(GenerateSigningKey, MakesAKeyTheStrictReaderAccepts) {
  const auto& key = new_key();
  const auto read = crypto::RsaPrivateKey::from_pkcs8_der(key.pkcs8_der.view());
  ASSERT_TRUE(read);
  // The public key derived from the written form has to equal the one handed out with it.
  EXPECT_EQ(read->public_key(), key.public_key);
  EXPECT_EQ(key.public_key.modulus_bits(), 2048u);
  EXPECT_FALSE(generate_signing_key(1024));
}

TEST(WriteKeyPair, PrivateKeyIsOwnerOnlyWhateverTheUmask) {
  const testing_support::ScratchDir dir;
  const std::string path = (dir.path() / "k.der").string();
  // A umask of 0 removes no bits, so 0600 must come from the code itself, while the public file
  // shows the plain 0666. The mask belongs to the whole process and is put back before an
  // assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  const auto written =
      write_key_pair(path, new_key().pkcs8_der.view(), new_key().public_key, false);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path + ".pub"), 0666u);
  EXPECT_EQ(read_bytes(path), crypto::text_of(new_key().pkcs8_der.view()));
  EXPECT_EQ(read_bytes(path + ".pub"), new_key().public_key.spki_pem());
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"k.der", "k.der.pub"}));
}

// Either file in the way stops everything, before and at writing; --force replaces both.
TEST(WriteKeyPair, NeverReplacesWithoutForce) {
  for (const std::string taken : {"k.der", "k.der.pub"}) {
    SCOPED_TRACE(taken);
    const testing_support::ScratchDir dir;
    const std::string path = (dir.path() / "k.der").string();
    const std::string taken_path = dir.file(taken, "old");
    const std::string expected =
        "Failed to write key file: " + taken_path + " exists already; --force replaces it";
    const std::array<std::string, 2> paths = {path, public_key_path(path)};
    // The check on its own, before anything is written. Writing below has to refuse again by
    // itself, with the same text.
    const auto refused = refuse_existing_key_files(paths);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error_message(expected));
    const auto written =
        write_key_pair(path, new_key().pkcs8_der.view(), new_key().public_key, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), error_message(expected));
    EXPECT_EQ(read_bytes(taken_path), "old");
    // With k.der.pub in the way, no k.der may be left behind: a refusal writes neither half.
    EXPECT_EQ(names(dir.path()), std::set<std::string>{taken});

    EXPECT_TRUE(write_key_pair(path, new_key().pkcs8_der.view(), new_key().public_key, true));
    EXPECT_EQ(read_bytes(path + ".pub"), new_key().public_key.spki_pem());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"k.der", "k.der.pub"}));
  }
}

TEST(WriteKeyPair, OtherFailuresNameTheFile) {
  const testing_support::ScratchDir dir;
  // The parent directory does not exist and is not created.
  const std::string path = (dir.path() / "no dir" / "k.der").string();
  const auto written =
      write_key_pair(path, new_key().pkcs8_der.view(), new_key().public_key, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text,
            "Failed to write key file: " + path + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrov::core
