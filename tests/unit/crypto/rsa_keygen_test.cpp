/*
 * Generates RSA keys of each supported size and checks them from two sides: the strict reader must
 * take the DER back, and the openssl command line must check it, re-encode it identically, derive
 * the same public key and verify a signature. The files for openssl go into a scratch directory
 * named after the key size, which keeps the parameterised runs apart. Two further tests check that
 * keys differ from call to call and that other sizes are refused.
 */
#include "crypto/rsa_keygen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/rsa_key.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using testing_keys::quoted;
using testing_keys::read_bytes;
using testing_keys::shell;

class GeneratedKey : public testing::TestWithParam<std::size_t> {};

TEST_P(GeneratedKey, OurReaderAndOpensslTakeItAndItSigns) {
  const std::size_t bits = GetParam();
  const auto generated = generate_rsa_key(bits);
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->public_key.modulus_bits(), bits);

  // Our strict reader takes it back, with the same public half.
  const auto key = RsaPrivateKey::from_pkcs8_der(generated->pkcs8_der.view());
  ASSERT_TRUE(key) << static_cast<int>(key.error());
  EXPECT_EQ(key->public_key(), generated->public_key);

  // openssl checks it (primes, exponents, coefficient), writes it back byte for byte (so ours
  // is its canonical DER), and gives the same public key.
  const std::filesystem::path dir =
      testing_keys::scratch().dir("generated-" + std::to_string(bits));
  const auto der_path = dir / "key.der";
  testing_keys::write_bytes(der_path, text_of(generated->pkcs8_der.view()));
  EXPECT_TRUE(shell("openssl pkey -inform DER -in " + quoted(der_path) + " -check -noout"));
  // ASSERT, because the comparison that follows reads the file this command writes.
  ASSERT_TRUE(shell("openssl pkcs8 -topk8 -nocrypt -inform DER -in " + quoted(der_path) +
                    " -outform DER -out " + quoted(dir / "again.der")));
  // Comparing inside EXPECT_TRUE keeps the private key's bytes out of the failure message, where
  // EXPECT_EQ would print both sides.
  EXPECT_TRUE(read_bytes(dir / "again.der") == text_of(generated->pkcs8_der.view()))
      << "openssl re-encodes it";
  ASSERT_TRUE(shell("openssl pkey -inform DER -in " + quoted(der_path) + " -pubout -out " +
                    quoted(dir / "key.pub")));
  EXPECT_EQ(read_bytes(dir / "key.pub"), generated->public_key.spki_pem());

  // Its signature verifies with openssl.
  std::vector<unsigned char> signature(key->modulus_length());
  ASSERT_TRUE(key->sign_sha256(bytes_of("limit: 1"), signature));
  testing_keys::write_bytes(dir / "message", "limit: 1");
  testing_keys::write_bytes(dir / "signature", text_of(signature));
  EXPECT_TRUE(shell("openssl dgst -sha256 -verify " + quoted(dir / "key.pub") + " -signature " +
                    quoted(dir / "signature") + " " + quoted(dir / "message")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedKey, testing::Values(2048, 3072, 4096),
                         testing::PrintToStringParamName());

TEST(GenerateRsaKey, EveryKeyIsNew) {
  const auto first = generate_rsa_key(2048);
  const auto second = generate_rsa_key(2048);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->public_key, second->public_key);
}

TEST(GenerateRsaKey, RefusesOtherSizes) {
  // 2047 and 2049 are the direct neighbours of an accepted size, so sizes are not rounded; the
  // error must carry the size that was asked for.
  for (const std::size_t bits : {0UL, 1024UL, 2047UL, 2049UL, 8192UL}) {
    const auto generated = generate_rsa_key(bits);
    ASSERT_FALSE(generated) << bits;
    EXPECT_EQ(generated.error(), KeygenError(UnsupportedKeySize{bits}));
  }
}

}  // namespace
}  // namespace kestrov::crypto
