/*
 * Checks how public key files are read and which files supply the keys to verify with. Key files
 * come from test_key, and the openssl command converts them and computes the expected fingerprint,
 * so the reader is compared with an independent implementation. Both halves flatten a result into
 * plain text, a fingerprint or a list of paths on success and the error message on failure, so one
 * comparison covers either outcome.
 */
#include "core/public_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_keys.hpp"

namespace kestrov::core {
namespace {

using testing_keys::quoted;
using testing_keys::scratch;
using testing_keys::shell;
using testing_keys::test_key;

// The key in the file at `path`, or the message it was refused with.
std::string read_result(const std::string& path) {
  const auto key = read_public_key(path);
  return key ? fingerprint_text(*key) : key.error().text;
}

// Every form a key is handed around in, made by the openssl command, reads as the same key, whose
// fingerprint is the openssl pipeline's.
TEST(ReadPublicKey, EveryFormGivesTheSameKey) {
  const auto& key = test_key(2048);
  const std::string pem = quoted(key.public_pem);
  const auto spki_der = scratch().unique("spki.der");
  const auto pkcs1_pem = scratch().unique("pkcs1.pem");
  const auto pkcs1_der = scratch().unique("pkcs1.der");
  ASSERT_TRUE(shell("openssl pkey -pubin -in " + pem + " -outform DER -out " + quoted(spki_der)));
  ASSERT_TRUE(
      shell("openssl rsa -pubin -in " + pem + " -RSAPublicKey_out -out " + quoted(pkcs1_pem)));
  ASSERT_TRUE(shell("openssl rsa -pubin -in " + pem + " -RSAPublicKey_out -outform DER -out " +
                    quoted(pkcs1_der)));
  const std::string expected = testing_keys::openssl_fingerprint(key);
  // The last path, der_path, is the file the later test configures as the signing key: reading it
  // as a public key must give the same fingerprint.
  for (const auto& path : {key.public_pem, spki_der, pkcs1_pem, pkcs1_der, key.der_path}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(read_result(path.string()), expected);
  }
}

TEST(ReadPublicKey, RefusalNamesTheFileAndWhatItHolds) {
  const std::string missing = (scratch().path() / "missing.pem").string();
  const std::string small = test_key(1024).public_pem.string();
  const std::string private_pem = test_key(2048).pem_path.string();
  EXPECT_EQ(read_result(missing),
            "Failed to read public key: " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(read_result(small), "Failed to read public key: " + small +
                                    ": a 1024-bit RSA key, outside 2048 to 4096 bits");
  EXPECT_EQ(read_result(private_pem),
            "Failed to read public key: " + private_pem +
                ": a PEM \"PRIVATE KEY\" block, not a public key; private keys are read as "
                "PKCS#8 DER only (openssl pkcs8 -topk8 -nocrypt -outform DER)");
}

TEST(TrustedKeys, CommandLineThenPublicKeysThenSigningKey) {
  const std::string a = test_key(2048).public_pem.string();
  const std::string b = test_key(2048, 3).public_pem.string();
  // The same test key as `a` under another path, so the paths compared below tell which source was
  // used.
  const std::string signing = test_key(2048).der_path.string();
  const std::string missing = (scratch().path() / "missing.pem").string();
  // A failure becomes a list of one element, the message, so it can never pass for a list of key
  // paths.
  const auto paths = [](const Result<std::vector<TrustedKey>>& keys) {
    std::vector<std::string> found;
    if (!keys) return std::vector<std::string>{keys.error().text};
    for (const auto& key : *keys) found.push_back(key.path);
    return found;
  };
  Config config{"v.py", {}, {}, signing};
  EXPECT_EQ(paths(trusted_keys(std::vector{b}, config)), std::vector{b});
  EXPECT_EQ(paths(trusted_keys({}, config)), std::vector{signing});
  config.public_keys = {b, a};
  // The command line replaces the configured keys and is not merged with them. Order and repeats
  // are kept, so a, b, a stays three entries.
  EXPECT_EQ(paths(trusted_keys(std::vector{a, b, a}, config)), (std::vector{a, b, a}));
  EXPECT_EQ(paths(trusted_keys({}, config)), (std::vector{b, a}));
  // One unreadable file fails the whole list, although `a` before it is readable.
  EXPECT_EQ(paths(trusted_keys(std::vector{a, missing}, std::nullopt)),
            std::vector{"Failed to read public key: " + missing +
                        ": No such file or directory (os error 2)"});
  // With no source at all the result is an error and not an empty list, which a caller could take
  // for nothing to check.
  EXPECT_EQ(paths(trusted_keys({}, Config{"v.py", {}, {}, {}})),
            std::vector<std::string>{
                "No public key to verify with: pass --public-key KEY, or set public_keys or "
                "signing_key in the config file"});
}

}  // namespace
}  // namespace kestrov::core
