#include "core/crypto_words.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace kestrov::core {
namespace {

namespace refusal = crypto::refusal;

TEST(CryptoWords, DescribesEachPublicKeyRefusal) {
  const std::vector<std::pair<crypto::PublicKeyRefusal, std::string>> cases = {
      {refusal::NotAKey{},
       "not an RSA public key (SubjectPublicKeyInfo or PKCS#1, PEM or DER) nor a PKCS#8 DER "
       "private key"},
      {refusal::OtherPemBlock{"CERTIFICATE"}, "a PEM \"CERTIFICATE\" block, not a public key"},
      {refusal::NotRsa{"EC"}, "an EC public key, not RSA"},
      {refusal::NotRsa{"DSA"}, "a DSA public key, not RSA"},
      {refusal::NotRsa{"1.2.3.4"}, "a public key of algorithm 1.2.3.4, not RSA"},
      {refusal::NotRsa{"Ed25519"}, "an Ed25519 public key, not RSA"},
      {refusal::NotRsa{"DH"}, "a DH public key, not RSA"},
      {refusal::RsaSizeOutOfRange{1024}, "a 1024-bit RSA key, outside 2048 to 4096 bits"},
      {refusal::RsaSizeOutOfRange{2047}, "a 2047-bit RSA key, outside 2048 to 4096 bits"},
      {refusal::RsaSizeOutOfRange{8192}, "an 8192-bit RSA key, outside 2048 to 4096 bits"},
      {refusal::PrivateKeyRejected{crypto::KeyRejection::TooSmall},
       "a private key that is refused as TooSmall"},
  };
  for (const auto& [refused, text] : cases) EXPECT_EQ(describe(refused), text);
}

// The article goes by how the number is read aloud: its first word.
TEST(CryptoWords, SizesTakeTheArticleOfTheirFirstWord) {
  const std::vector<std::pair<std::size_t, std::string_view>> cases = {
      {8, "an"},     {11, "an"},   {18, "an"},    {80, "an"},     {110, "a"},      {180, "a"},
      {512, "a"},    {800, "an"},  {1100, "a"},   {1800, "a"},    {8192, "an"},    {11000, "an"},
      {18432, "an"}, {16384, "a"}, {110000, "a"}, {800000, "an"}, {11000000, "an"}};
  for (const auto& [bits, article] : cases) {
    const std::string text = describe(refusal::RsaSizeOutOfRange{bits});
    EXPECT_EQ(text.substr(0, text.find(' ')), article) << text;
  }
}

TEST(CryptoWords, AdvisesOnPrivateKeysInPemOnly) {
  const std::string advice_text =
      "; private keys are read as PKCS#8 DER only (openssl pkcs8 -topk8 -nocrypt -outform DER)";
  EXPECT_EQ(advice(refusal::OtherPemBlock{"PRIVATE KEY"}), advice_text);
  EXPECT_EQ(advice(refusal::OtherPemBlock{"RSA PRIVATE KEY"}), advice_text);
  EXPECT_EQ(advice(refusal::OtherPemBlock{"CERTIFICATE"}), "");
  EXPECT_EQ(advice(refusal::PrivateKeyRejected{crypto::KeyRejection::InvalidEncoding}), "");
}

TEST(CryptoWords, NamesEachFailureOfSigningAndKeyGeneration) {
  const crypto::RandomSourceFailed random{EIO};
  const std::string random_text =
      "the system random source failed: Input/output error (os error 5)";
  EXPECT_EQ(describe(random), random_text);
  EXPECT_EQ(describe(crypto::SignError(random)), random_text);
  EXPECT_EQ(describe(crypto::KeygenError(random)), random_text);
  EXPECT_EQ(describe(crypto::SignError(crypto::SignFailure::BufferLength)),
            "the signature buffer does not fit the key");
  EXPECT_EQ(describe(crypto::SignError(crypto::SignFailure::RsaOperation)),
            "the RSA operation did not check out against the public key");
  EXPECT_EQ(describe(crypto::KeygenError(crypto::UnsupportedKeySize{1024})),
            "keys of 1024 bits are not made; the sizes are 2048, 3072 and 4096");
  EXPECT_EQ(describe(crypto::KeygenError(crypto::KeygenFailure::GeneratorFailed)),
            "the RSA key generator failed");
}

}  // namespace
}  // namespace kestrov::core
