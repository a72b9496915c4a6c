#include "crypto/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrov::crypto {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648, section 10, and the bytes that use "+" and "/".
const std::vector<Vector> VECTORS = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& [bytes, text] : VECTORS) {
    EXPECT_EQ(base64_encode(bytes_of(bytes)), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

TEST(Base64, DecodingRefusesAllButStrictStandardBase64) {
  for (const std::string text : {
           "Zg",           // no padding
           "Zg=",          // short padding
           "Zm9vY",        // length not a multiple of 4
           "Zg==Zg==",     // padding inside
           "Z===",         // three padding characters
           "====",         // padding only
           "Zh==",         // bits set past the end of the byte
           "Zm9=",         // likewise for two bytes
           "Zm9v\n",       // white space is the caller's to strip
           "Zm 9v",        //
           "-_-_",         // the URL-safe alphabet
           "Zm9v\x80mE=",  // a byte outside ASCII
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

TEST(Base64, CharactersAreTheAlphabetAndThePadding) {
  std::string accepted;
  for (int c = 0; c < 256; ++c) {
    if (is_base64_character(static_cast<char>(c))) accepted += static_cast<char>(c);
  }
  EXPECT_EQ(accepted, "+/0123456789=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace kestrov::crypto
