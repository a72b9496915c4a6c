#include "crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kestrov::crypto {
namespace {

TEST(Digest, Sha256InLowercaseHex) {
  // FIPS 180-2 examples.
  EXPECT_EQ(hex_lower(sha256(bytes_of(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(bytes_of(std::string_view("\x00\x0f\xa0\xff", 4))), "000fa0ff");
}

}  // namespace
}  // namespace kestrov::crypto
