/*
 * Pins the exact English that describe and advice return for crypto errors: refused public keys,
 * encrypted private keys, secret files that were not read, and failures of signing and key
 * generation. Each test builds its error values by hand and compares them with literal texts, so
 * the wording is tested apart from the code that detects the errors. The tests share no state and
 * can run in any order. A change of wording, punctuation or article has to be made here as well.
 */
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
      {refusal::EncryptedPrivateKey{},
       "an encrypted private key, whose public half cannot be read without its passphrase"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that differs.
  for (const auto& [refused, text] : cases) EXPECT_EQ(describe(refused), text);
}

// The article goes by how the number is read aloud: its first word.
TEST(CryptoWords, SizesTakeTheArticleOfTheirFirstWord) {
  // The leading group of up to three digits decides. 18432 is read "eighteen thousand" and takes
  // "an", while 1800 is "one thousand eight hundred" and takes "a". Likewise 11000 begins with
  // "eleven" but 110000 with "one hundred", so looking at the first two digits alone would get
  // 110, 180 and 110000 wrong.
  const std::vector<std::pair<std::size_t, std::string_view>> cases = {
      {8, "an"},     {11, "an"},   {18, "an"},    {80, "an"},     {110, "a"},      {180, "a"},
      {512, "a"},    {800, "an"},  {1100, "a"},   {1800, "a"},    {8192, "an"},    {11000, "an"},
      {18432, "an"}, {16384, "a"}, {110000, "a"}, {800000, "an"}, {11000000, "an"}};
  for (const auto& [bits, article] : cases) {
    const std::string text = describe(refusal::RsaSizeOutOfRange{bits});
    // Takes the text up to its first space. Without a space, find gives npos and the whole text is
    // compared, which fails and does not throw.
    EXPECT_EQ(text.substr(0, text.find(' ')), article) << text;
  }
}

TEST(CryptoWords, AdvisesOnPrivateKeysInPemOnly) {
  // Advice begins with "; " so that it can be appended to a description; an empty string means
  // that there is nothing to add.
  const std::string advice_text =
      "; private keys are read as PKCS#8 DER only (openssl pkcs8 -topk8 -nocrypt -outform DER)";
  EXPECT_EQ(advice(refusal::OtherPemBlock{"PRIVATE KEY"}), advice_text);
  EXPECT_EQ(advice(refusal::OtherPemBlock{"RSA PRIVATE KEY"}), advice_text);
  // The same refusal type as the two rows above, so the PEM label decides whether advice is given.
  EXPECT_EQ(advice(refusal::OtherPemBlock{"CERTIFICATE"}), "");
  EXPECT_EQ(advice(refusal::PrivateKeyRejected{crypto::KeyRejection::InvalidEncoding}), "");
  EXPECT_EQ(advice(refusal::EncryptedPrivateKey{}),
            "; give its public key instead, such as the .pub file that keygen writes beside it");
}

// Each refusal of an encrypted key, worded to follow "Failed to parse private key: ".
TEST(CryptoWords, DescribesEachRefusalOfAnEncryptedKey) {
  using enum crypto::EncryptedKeyProblem;
  using Algorithm = crypto::RefusedAlgorithm;
  // The expected texts are put together from these pieces in a fixed order: what was refused,
  // not_read, reencrypt, legacy where needed, then file. The result ends in one complete openssl
  // command.
  const std::string reencrypt = "re-encrypt it: openssl pkcs8 -topk8 -v2 aes-256-cbc";
  // The key path as display_line shows it, its ESC as \e.
  const std::string file = " -in k\\e.der -out NEW.der -outform DER";
  // OpenSSL 3 keeps single DES and RC2 in its legacy provider, so only those two rows expect this
  // piece; triple DES does without. Naming a provider stops the default one from loading by
  // itself, hence the second option.
  const std::string legacy = " -provider legacy -provider default";
  const std::string not_read = ", which is not read here (PBES2 with PBKDF2 and AES-CBC is); ";
  // Each error holds the problem, the algorithm if it has a name here, and its dotted identifier.
  // A named algorithm is shown by name, as with scrypt; Unnamed falls back to the identifier, as
  // with 1.2.3.4. The rows for damaged keys, bad salts and iteration counts leave the identifier
  // empty, and their texts show none. TooManyIterations words its own command, because it has to
  // add -iter.
  const std::vector<std::pair<crypto::EncryptedKeyError, std::string>> cases = {
      {{Malformed, Algorithm::Unnamed, ""},
       "the encrypted key is damaged: it is no well-formed EncryptedPrivateKeyInfo"},
      {{UnsupportedScheme, Algorithm::PbeWithMd5AndDesCbc, "1.2.840.113549.1.5.3"},
       "the key is encrypted with pbeWithMD5AndDES-CBC" + not_read + reencrypt + legacy + file},
      {{UnsupportedScheme, Algorithm::PbeWithSha1And3KeyTripleDesCbc, "1.2.840.113549.1.12.1.3"},
       "the key is encrypted with pbeWithSHA1And3-KeyTripleDES-CBC" + not_read + reencrypt + file},
      {{UnsupportedScheme, Algorithm::Unnamed, "1.2.3.4"},
       "the key is encrypted with the scheme 1.2.3.4" + not_read + reencrypt + file},
      {{UnsupportedKeyDerivation, Algorithm::Scrypt, "1.3.6.1.4.1.11591.4.11"},
       "the key is encrypted with PBES2 with scrypt" + not_read + reencrypt + file},
      {{UnsupportedKeyDerivation, Algorithm::Unnamed, "1.2.3.4"},
       "the key is encrypted with PBES2 with the key derivation 1.2.3.4" + not_read + reencrypt +
           file},
      {{UnsupportedPrf, Algorithm::Unnamed, "1.2.840.113549.2.10"},
       "the key is encrypted with PBKDF2 with the pseudo-random function 1.2.840.113549.2.10" +
           not_read + reencrypt + file},
      {{UnsupportedCipher, Algorithm::DesEde3Cbc, "1.2.840.113549.3.7"},
       "the key is encrypted with PBES2 with des-ede3-cbc" + not_read + reencrypt + file},
      {{UnsupportedCipher, Algorithm::Rc2Cbc, "1.2.840.113549.3.2"},
       "the key is encrypted with PBES2 with rc2-cbc" + not_read + reencrypt + legacy + file},
      {{ZeroIterations, Algorithm::Unnamed, ""},
       "the encrypted key is damaged: its iteration count is 0"},
      {{TooManyIterations, Algorithm::Unnamed, ""},
       "the encrypted key asks for more than 10,000,000 PBKDF2 iterations, the most that are done "
       "here; re-encrypt it with fewer: openssl pkcs8 -topk8 -v2 aes-256-cbc -iter 600000" +
           file},
      {{BadSaltLength, Algorithm::Unnamed, ""},
       "the encrypted key's salt is shorter than 8 bytes or longer than 64"},
      {{BadIvLength, Algorithm::Unnamed, ""},
       "the encrypted key is damaged: its initialisation vector is not 16 bytes"},
      {{KeyLengthMismatch, Algorithm::Unnamed, ""},
       "the encrypted key is damaged: the key length it states does not fit its cipher"},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text);
    // The path goes in with a raw ESC byte and must come out as \e. The hex escape ends at the
    // dot; a hex digit straight after 1b would be taken into it.
    EXPECT_EQ(describe(error, "k\x1b.der"), text);
  }
}

TEST(CryptoWords, SaysWhyASecretFileWasNotRead) {
  // With an error number set, the system's text is shown and the mode of 0 does not appear.
  EXPECT_EQ(describe(crypto::OwnerOnlyFileRefusal{os::Errno{ENOENT}, 0}),
            "No such file or directory (os error 2)");
  // With no error number the mode is the reason. It is printed in octal with a leading 0, as chmod
  // users write it.
  EXPECT_EQ(
      describe(crypto::OwnerOnlyFileRefusal{os::Errno{}, 0644}),
      "group or others may read or change it (mode 0644): make it yours alone with chmod 600");
  // The bits above the permissions are kept in the text: 04604 is not cut down to 0604.
  EXPECT_EQ(
      describe(crypto::OwnerOnlyFileRefusal{os::Errno{}, 04604}),
      "group or others may read or change it (mode 04604): make it yours alone with chmod 600");
}

TEST(CryptoWords, NamesEachFailureOfSigningAndKeyGeneration) {
  // One failure is described bare, as a SignError and as a KeygenError, and has to read the same
  // all three times.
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
