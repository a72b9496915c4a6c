/*
 * Checks how a modulus and a public exponent are judged. Size, oddness and exponent each get a
 * verdict of their own, so a fault in one does not hide what is found about the others. Each row
 * passes big-endian bytes to judge_public_numbers() and compares the verdicts, while the expected
 * kept() is worked out from the row. A last test looks at the numbers handed back once leading
 * zeros are gone.
 */
#include "crypto/rsa_numbers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrov::crypto {
namespace {

// A modulus of `bytes` bytes whose first byte is `first` and whose last is odd.
std::string modulus(std::size_t bytes, unsigned char first = 0xC1) {
  // `bytes` must be at least 1. The default first byte C1 has its top bit set, so 256 bytes make
  // 2048 significant bits; a first byte of 01 leaves 255 * 8 + 1 = 2041.
  std::string n(bytes, '\x5A');
  n.front() = static_cast<char>(first);
  n.back() = '\x01';
  return n;
}

// The length is passed because of the zero byte in the middle, at which a plain C string would
// end.
const std::string E_65537("\x01\x00\x01", 3);

struct NumbersCase {
  std::string name;
  std::string n;
  std::string e;
  ModulusSize size;
  bool odd;
  ExponentRule rule;
  // The size with the floor counted in bytes, where it differs from `size`.
  std::optional<ModulusSize> bytes_size = std::nullopt;
};

class JudgePublicNumbers : public testing::TestWithParam<NumbersCase> {};

TEST_P(JudgePublicNumbers, JudgesEachRule) {
  const auto& c = GetParam();
  const PublicNumbers numbers = judge_public_numbers(bytes_of(c.n), bytes_of(c.e));
  EXPECT_EQ(numbers.modulus_size, c.size);
  EXPECT_EQ(numbers.modulus_bytes_size, c.bytes_size.value_or(c.size));
  EXPECT_EQ(numbers.modulus_odd, c.odd);
  EXPECT_EQ(numbers.exponent_rule, c.rule);
  // kept() goes by the size in bits: in the row TopByteOne the size in bytes is in range, yet the
  // numbers must not be kept.
  EXPECT_EQ(numbers.kept(),
            c.size == ModulusSize::InRange && c.odd && c.rule == ExponentRule::Kept);
}

using Size = ModulusSize;
using Rule = ExponentRule;

// The exponent's upper bound is a value, not a byte count: 01 FF FF FF FF is 2^33 - 1 and is kept,
// while 02 00 00 00 01 is 2^33 + 1 and too large, both in five bytes. Two is below the floor and
// even, and is expected as TooSmall. The lambda at the end turns row names into test names, so
// they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, JudgePublicNumbers,
    testing::Values(
        NumbersCase{"Smallest", modulus(256), E_65537, Size::InRange, true, Rule::Kept},
        // A public key's size is its significant bits; a signing key counts its floor in bytes,
        // so that 2041 to 2047 significant bits in 256 bytes pass there.
        NumbersCase{"TopByteOne", modulus(256, 0x01), E_65537, Size::TooSmall, true, Rule::Kept,
                    Size::InRange},
        NumbersCase{"TopBitClear", modulus(256, 0x7F), E_65537, Size::TooSmall, true, Rule::Kept,
                    Size::InRange},
        NumbersCase{"OneByteShort", modulus(255), E_65537, Size::TooSmall, true, Rule::Kept},
        NumbersCase{"Largest", modulus(512), E_65537, Size::InRange, true, Rule::Kept},
        NumbersCase{"OneBitTooMany", std::string(1, '\x01') + modulus(512), E_65537, Size::TooLarge,
                    true, Rule::Kept},
        NumbersCase{"LeadingZerosIgnored", std::string(3, '\0') + modulus(512),
                    std::string(2, '\0') + E_65537, Size::InRange, true, Rule::Kept},
        NumbersCase{"EvenModulus", modulus(256).substr(0, 255) + '\x02', E_65537, Size::InRange,
                    false, Rule::Kept},
        NumbersCase{"ZeroModulus", std::string(4, '\0'), E_65537, Size::TooSmall, false,
                    Rule::Kept},
        NumbersCase{"ExponentThree", modulus(256), "\x03", Size::InRange, true, Rule::Kept},
        NumbersCase{"ExponentOne", modulus(256), "\x01", Size::InRange, true, Rule::TooSmall},
        NumbersCase{"EmptyExponent", modulus(256), "", Size::InRange, true, Rule::TooSmall},
        NumbersCase{"ExponentTwo", modulus(256), "\x02", Size::InRange, true, Rule::TooSmall},
        NumbersCase{"EvenExponent", modulus(256), std::string("\x01\x00\x02", 3), Size::InRange,
                    true, Rule::Even},
        NumbersCase{"LargestExponent", modulus(256), "\x01\xff\xff\xff\xff", Size::InRange, true,
                    Rule::Kept},
        NumbersCase{"SmallestOddFromTwoToThe33", modulus(256),
                    std::string("\x02\x00\x00\x00\x01", 5), Size::InRange, true, Rule::TooLarge},
        NumbersCase{"ExponentOfSixBytes", modulus(256), std::string("\x01\x00\x00\x00\x00\x01", 6),
                    Size::InRange, true, Rule::TooLarge}),
    [](const auto& test) { return test.param.name; });

TEST(JudgePublicNumbers, GivesTheNumbersWithoutLeadingZeros) {
  const std::string n = std::string(2, '\0') + modulus(256);
  const std::string e = std::string(1, '\0') + E_65537;
  const PublicNumbers numbers = judge_public_numbers(bytes_of(n), bytes_of(e));
  EXPECT_EQ(text_of(numbers.n), modulus(256));
  EXPECT_EQ(text_of(numbers.e), E_65537);
  // The two zero bytes in front do not count: 256 * 8 = 2048, as the first byte that remains has
  // its top bit set.
  EXPECT_EQ(numbers.modulus_bits, 2048U);
  EXPECT_EQ(numbers.exponent, 65537U);
}

}  // namespace
}  // namespace kestrov::crypto
