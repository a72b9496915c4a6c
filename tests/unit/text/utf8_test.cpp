/*
 * Checks UTF-8 validation of a whole text, the same validation fed in pieces, and decoding of the
 * first character. One table of byte strings and expected messages drives both validation tests,
 * which holds the streaming checker to the results of the whole-text function. A message gives the
 * index of the first fault and, for an invalid sequence, its length.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_names.hpp"

namespace kestrov::text {
namespace {

struct Utf8Case {
  std::string bytes;
  std::string reason;  // empty when valid
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ReportsFirstFaultByMaximalSubpart) {
  const auto error = find_utf8_error(GetParam().bytes);
  EXPECT_EQ(error ? describe(*error) : "", GetParam().reason);
}

// Fed in two pieces cut at every place, and byte by byte, the checker finds what the whole gives.
TEST_P(Utf8, StreamedInPiecesGivesTheSameFault) {
  const std::string& bytes = GetParam().bytes;
  auto reason = [](const Utf8Checker& checker) {
    // Only the end of input can tell that a started sequence is incomplete, so the fault is asked
    // for after the last feed.
    const auto error = checker.finish();
    return error ? describe(*error) : "";
  };
  // Both ends are included, so a piece may be empty. ok\xe2\x82 has 4 bytes and gets 5 cuts; the
  // one at 3 falls inside the sequence, and the index must still be 2, counted from the start of
  // the whole.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Utf8Checker checker;
    checker.feed(std::string_view(bytes).substr(0, cut));
    checker.feed(std::string_view(bytes).substr(cut));
    EXPECT_EQ(reason(checker), GetParam().reason) << "cut at " << cut;
  }
  Utf8Checker checker;
  // Each view points at a loop variable that is gone after the call, so the checker has to carry a
  // half-read sequence itself.
  for (const char byte : bytes) checker.feed(std::string_view(&byte, 1));
  EXPECT_EQ(reason(checker), GetParam().reason) << "byte by byte";
}

// An invalid sequence covers the longest start that could still have become a character: E2 82
// before A is 2 bytes, but ED A0 counts only 1, as A0 cannot follow ED. In the last case 2 + 4 + 3
// bytes precede the fault, hence index 9. The literals are split before A because \x82A would be
// read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    testing::Values(Utf8Case{"", ""}, Utf8Case{"plain ascii\n", ""},
                    Utf8Case{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
                    Utf8Case{"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
                    Utf8Case{"\xe2\x82"
                             "A",
                             "invalid utf-8 sequence of 2 bytes from index 0"},
                    Utf8Case{"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
                    Utf8Case{"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"\xf0\x9f\x98"
                             "A",
                             "invalid utf-8 sequence of 3 bytes from index 0"},
                    Utf8Case{"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
                    Utf8Case{"\xf0", "incomplete utf-8 byte sequence from index 0"},
                    // The first fault wins, even when a later one is of another kind.
                    Utf8Case{"\x80\xe2", "invalid utf-8 sequence of 1 bytes from index 0"},
                    // A fault after characters of every length.
                    Utf8Case{"ab\xf0\x9f\x98\x80\xe2\x82\xac\xe2\x82"
                             "A",
                             "invalid utf-8 sequence of 2 bytes from index 9"}),
    testing_support::named_by_text([](const Utf8Case& c) { return c.bytes; }));

struct FirstCharCase {
  std::string bytes;
  // The code point with the number of bytes it took; nullopt both for empty input and for bytes
  // that do not begin with a whole, well-formed character.
  std::optional<Utf8Char> first;
};

class FirstUtf8Char : public testing::TestWithParam<FirstCharCase> {};

TEST_P(FirstUtf8Char, DecodesOnlyWellFormedSequences) {
  EXPECT_EQ(first_utf8_char(GetParam().bytes), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstUtf8Char,
    testing::Values(FirstCharCase{"", std::nullopt}, FirstCharCase{"ab", Utf8Char{U'a', 1}},
                    FirstCharCase{"\xc3\xa9x", Utf8Char{U'\u00e9', 2}},
                    FirstCharCase{"\xe2\x82\xac", Utf8Char{U'\u20ac', 3}},
                    FirstCharCase{"\xf0\x9f\x98\x80", Utf8Char{U'\U0001F600', 4}},
                    FirstCharCase{"\xe2\x82", std::nullopt}, FirstCharCase{"\x80", std::nullopt},
                    FirstCharCase{"\xed\xa0\x80", std::nullopt}),
    testing_support::named_by_text([](const FirstCharCase& c) { return c.bytes; }));

}  // namespace
}  // namespace kestrov::text
