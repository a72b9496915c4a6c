/*
 * Checks how a YAML scalar is described by the type it resolves to, how text is quoted, and which
 * scalars count as a plain null. The type depends on three things together: the text, whether it
 * was plain or quoted, and its tag if one was written. A tag does not force its type: yes under
 * the boolean tag is still described as a string.
 */
#include "text/yaml_scalar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrov::text {
namespace {

// Tags are compared in their full form, which is what the shorthand !!bool stands for.
constexpr std::string_view BOOL_TAG = "tag:yaml.org,2002:bool";
constexpr std::string_view INT_TAG = "tag:yaml.org,2002:int";
constexpr std::string_view FLOAT_TAG = "tag:yaml.org,2002:float";
constexpr std::string_view STR_TAG = "tag:yaml.org,2002:str";

struct ScalarCase {
  std::string value;
  bool plain = true;
  // Without a value no tag was written, which differs from a string tag: untagged plain +0 is an
  // integer, while 7 under STR_TAG is a string.
  std::optional<std::string_view> tag;
  std::string description;
};

// Shows style and tag beside the text, because some cases share one text, such as true, and differ
// only in those.
void PrintTo(const ScalarCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.value) << (c.plain ? " plain" : " quoted") << " "
       << c.tag.value_or("");
}

class DescribeScalar : public testing::TestWithParam<ScalarCase> {};

TEST_P(DescribeScalar, NamesTheTypeThatYamlReadsAndItsValue) {
  const ScalarCase& c = GetParam();
  EXPECT_EQ(describe_scalar(YamlScalar{c.value, c.plain, c.tag}), c.description);
}

// Quoted true stays a string until BOOL_TAG is given. 0x1F is 1 * 16 + 15 = 31 and 0o17 is 8 + 7 =
// 15. Thirty-two f digits are 2^128 - 1 and still come out in decimal; the next value up is kept
// as written. Floats out of range become inf or zero, and -1e-400 keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribeScalar,
    testing::Values(
        // Null: its spellings, and the empty plain scalar only where no tag is written.
        ScalarCase{"", true, {}, "unit value"}, ScalarCase{"Null", true, {}, "unit value"},
        ScalarCase{"~", false, NULL_TAG, "unit value"},
        ScalarCase{"", true, NULL_TAG, "string \"\""},
        ScalarCase{"nULL", true, {}, "string \"nULL\""},
        ScalarCase{"null", false, {}, "string \"null\""},
        // Booleans: the core schema's six spellings, nothing of YAML 1.1's yes and no.
        ScalarCase{"TRUE", true, {}, "boolean `true`"},
        ScalarCase{"False", true, {}, "boolean `false`"},
        ScalarCase{"yes", true, BOOL_TAG, "string \"yes\""},
        ScalarCase{"true", false, {}, "string \"true\""},
        ScalarCase{"true", false, BOOL_TAG, "boolean `true`"},
        // Integers in decimal, whatever base they are written in; past 128 bits as written.
        ScalarCase{"-0042", true, {}, "integer `-42`"}, ScalarCase{"+0", true, {}, "integer `0`"},
        ScalarCase{"0x1F", true, {}, "integer `31`"}, ScalarCase{"0o17", true, {}, "integer `15`"},
        ScalarCase{"0xffffffffffffffffffffffffffffffff",
                   true,
                   {},
                   "integer `340282366920938463463374607431768211455`"},
        ScalarCase{"0x100000000000000000000000000000000",
                   true,
                   {},
                   "integer `0x100000000000000000000000000000000`"},
        ScalarCase{"0X1F", true, {}, "string \"0X1F\""},
        ScalarCase{"0o8", true, {}, "string \"0o8\""},
        ScalarCase{"7", false, INT_TAG, "integer `7`"},
        ScalarCase{"7", true, STR_TAG, "string \"7\""},
        // Floats by their shortest digits, never with an exponent, always with a point.
        ScalarCase{"1e3", true, {}, "floating point `1000.0`"},
        ScalarCase{"-.5e-3", true, {}, "floating point `-0.0005`"},
        ScalarCase{"1.5E+20", true, {}, "floating point `150000000000000000000.0`"},
        ScalarCase{"0.1", true, {}, "floating point `0.1`"},
        ScalarCase{"1e400", true, {}, "floating point `inf`"},
        ScalarCase{"-1e-400", true, {}, "floating point `-0.0`"},
        ScalarCase{"-.Inf", true, {}, "floating point `-inf`"},
        ScalarCase{".NAN", true, {}, "floating point `NaN`"},
        ScalarCase{"5", true, FLOAT_TAG, "floating point `5.0`"},
        ScalarCase{".", true, {}, "string \".\""}, ScalarCase{"1e", true, {}, "string \"1e\""},
        ScalarCase{"2024-01-01", true, {}, "string \"2024-01-01\""}));

// Printable text beyond ASCII stays as it is, while quotes and backslashes are escaped so that the
// closing quote stays unambiguous.
TEST(QuotedText, EscapesWhatWouldNotShow) {
  EXPECT_EQ(quoted_escaped("plain é ✓"), "\"plain é ✓\"");
  EXPECT_EQ(quoted_escaped("q\"b\\s\n\r\t"), "\"q\\\"b\\\\s\\n\\r\\t\"");
  // The length is given because the literal holds a NUL, at which the string would otherwise stop.
  EXPECT_EQ(quoted_escaped(std::string("a\0b", 3)), "\"a\\0b\"");
  // Other control characters and the invisible format characters by their code point.
  EXPECT_EQ(
      quoted_escaped("\x01\x7f\xc2\x85\xc2\xad\xe2\x80\x8b\xe2\x80\xa8\xe2\x81\xa0\xef\xbb\xbf"),
      "\"\\u{1}\\u{7f}\\u{85}\\u{ad}\\u{200b}\\u{2028}\\u{2060}\\u{feff}\"");
}

TEST(PlainNull, IsTheUntaggedPlainEmptyTextOrANullSpelling) {
  EXPECT_TRUE(is_plain_null({"", true, {}}));
  EXPECT_TRUE(is_plain_null({"NULL", true, {}}));
  EXPECT_FALSE(is_plain_null({"~", false, {}}));
  // A written null tag makes this false even for a null spelling, although describe_scalar gives
  // unit value for a quoted ~ with that tag.
  EXPECT_FALSE(is_plain_null({"~", true, NULL_TAG}));
  EXPECT_FALSE(is_plain_null({"none", true, {}}));
}

}  // namespace
}  // namespace kestrov::text
