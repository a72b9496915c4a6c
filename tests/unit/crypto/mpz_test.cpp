// GMP must leave no key material in the memory it gives back. A watcher sees every block that
// GMP releases after our release function has wiped it and before the C heap gets it back, so
// the test looks at the very bytes that would otherwise stay behind in freed memory.
#include "crypto/mpz.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "crypto/rsa_key.hpp"
#include "crypto/rsa_keygen.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

struct Released {
  std::size_t blocks = 0;
  std::size_t with_data = 0;
};
Released released;

void count_released(const unsigned char* block, std::size_t size) {
  ++released.blocks;
  if (std::any_of(block, block + size, [](unsigned char byte) { return byte != 0; }))
    ++released.with_data;
}

class WipedGmpMemory : public testing::Test {
 protected:
  void SetUp() override {
    released = {};
    watch_released_gmp_blocks(count_released);
  }
  void TearDown() override { watch_released_gmp_blocks(nullptr); }
};

TEST_F(WipedGmpMemory, KeyReadingSigningAndGenerationLeaveOnlyZeros) {
  {
    const auto key = RsaPrivateKey::from_pkcs8_der(bytes_of(testing_keys::test_key(2048).der));
    ASSERT_TRUE(key);
    std::vector<unsigned char> signature(key->modulus_length());
    ASSERT_TRUE(key->sign_sha256(bytes_of("limit: 1"), signature));
    EXPECT_EQ(key->public_key().verify_sha256(bytes_of("limit: 1"), signature),
              SignatureCheck::valid);
    ASSERT_TRUE(generate_rsa_key(2048));
  }
  EXPECT_GT(released.blocks, 20U) << "every number of the key passes through GMP's memory";
  EXPECT_EQ(released.with_data, 0U);
}

TEST_F(WipedGmpMemory, GrowingANumberWipesItsOldBlock) {
  {
    Mpz secret(bytes_of("a secret number"));
    mpz_mul_2exp(secret.get(), secret.get(), 100000);  // far beyond its block: GMP reallocates
  }
  EXPECT_EQ(released.blocks, 2U);
  EXPECT_EQ(released.with_data, 0U);
}

}  // namespace
}  // namespace kestrov::crypto
