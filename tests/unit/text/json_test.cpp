/*
 * Checks the JSON writer: strings are quoted and escaped whatever bytes they hold, and an object
 * comes out as one line. Ill-formed UTF-8 is replaced, not refused, so distinct inputs can give
 * the same JSON.
 */
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_names.hpp"

namespace kestrov::text {
namespace {

struct JsonCase {
  std::string text;
  std::string json;
};

// Prints the text escaped, so control characters and broken UTF-8 do not reach the test log raw.
void PrintTo(const JsonCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class JsonString : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, IsValidJsonForAnyBytes) {
  EXPECT_EQ(json_string(GetParam().text), GetParam().json);
}

// ED A0 80 gives three U+FFFD because A0 may not follow ED, so no two of the bytes belong
// together; E2 82 before ( is a good start cut short and gives one.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonString,
    testing::Values(JsonCase{"", "\"\""}, JsonCase{"limits/a b.txt", "\"limits/a b.txt\""},
                    JsonCase{"say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
                    JsonCase{"a/b", "\"a/b\""}, JsonCase{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                    JsonCase{std::string("\0\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
                    JsonCase{"\x7f\u0085\u009b", "\"\\u007f\\u0085\\u009b\""},
                    JsonCase{"\u2028\u2029", "\"\\u2028\\u2029\""},
                    JsonCase{"gr\u00fc\u00dfe \u65e5\u672c \U0001F600 \u202e",
                             "\"gr\u00fc\u00dfe \u65e5\u672c \U0001F600 \u202e\""},
                    // Each maximal ill-formed subpart is one U+FFFD.
                    JsonCase{"caf\xe9.txt", "\"caf\uFFFD.txt\""},
                    JsonCase{"\xff\xfe", "\"\uFFFD\uFFFD\""},
                    JsonCase{"a\xe2\x82(b", "\"a\uFFFD(b\""},
                    JsonCase{"\xc0\xaf", "\"\uFFFD\uFFFD\""},
                    JsonCase{"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
                    JsonCase{"end\xf0\x9f\x98", "\"end\uFFFD\""}),
    testing_support::named_by_text([](const JsonCase& c) { return c.text; }));

TEST(JsonObject, WritesMembersInOrderOnOneLine) {
  JsonObject object;
  object.add("file", "a\nb.txt").add("status", "ok");
  // The line feed in the value is escaped and the one at the end is real, so a reader can split
  // the output at line feeds.
  EXPECT_EQ(object.line(), "{\"file\":\"a\\nb.txt\",\"status\":\"ok\"}\n");
  EXPECT_EQ(JsonObject().line(), "{}\n");
}

}  // namespace
}  // namespace kestrov::text
