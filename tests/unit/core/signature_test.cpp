#include "core/signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_names.hpp"

namespace kestrov::core {
namespace {

const std::string MARKER = "---SIGNATURE---";

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""}, TrimCase{"a b\tc", "a b\tc"},
                    TrimCase{"\r\n a \r\n", "a"},
                    // Every multi-byte White_Space character, at both ends.
                    TrimCase{"\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000x"
                             "\u3000\u205f\u202f\u2029\u2028\u200a\u2005\u2000\u1680\u00a0\u0085",
                             "x"},
                    TrimCase{"\u3000a\u00a0b\u3000", "a\u00a0b"},
                    // Look-alikes without the White_Space property stay.
                    TrimCase{"\u200bx\ufeff", "\u200bx\ufeff"},
                    TrimCase{"\u180ex\u200b", "\u180ex\u200b"},
                    // Characters that merely share bytes with a white space character stay.
                    TrimCase{"x\u00c2", "x\u00c2"}, TrimCase{"\u2030x\u300a", "\u2030x\u300a"}),
    testing_support::named_by_text([](const TrimCase& c) { return c.text; }));

class RemoveWhiteSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(RemoveWhiteSpace, RemovesEveryWhiteSpaceCharacter) {
  EXPECT_EQ(remove_white_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Table, RemoveWhiteSpace,
                         testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""},
                                         TrimCase{"AB\r\ncd\n  ef==", "ABcdef=="},
                                         TrimCase{"a\u00a0b\u3000c\u2028", "abc"},
                                         TrimCase{"\u200bx\u00c2\u2030", "\u200bx\u00c2\u2030"}),
                         testing_support::named_by_text([](const TrimCase& c) { return c.text; }));

struct SplitCase {
  std::string content;
  std::string marker;
  SplitContent expected;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, SeparatesContentPartAndSignatureText) {
  EXPECT_EQ(split_signature(GetParam().content, GetParam().marker), GetParam().expected);
}

// Cutting in place and viewing give the same content part as splitting, over the same table.
TEST_P(Split, CutInPlaceAndViewAgreeWithSplit) {
  std::string text = GetParam().content;
  EXPECT_EQ(cut_to_content_part(text, GetParam().marker),
            GetParam().expected.signature_text.has_value());
  EXPECT_EQ(text, GetParam().expected.content_part);
  EXPECT_EQ(content_part_of(GetParam().content, GetParam().marker),
            GetParam().expected.content_part);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    testing::Values(
        // Trailing and leading white space never reaches the content part.
        SplitCase{"a\nb", MARKER, {"a\nb", std::nullopt}},
        SplitCase{"a\nb\n", MARKER, {"a\nb", std::nullopt}},
        SplitCase{"a\nb\n\n\n", MARKER, {"a\nb", std::nullopt}},
        SplitCase{"a\nb   \t", MARKER, {"a\nb", std::nullopt}},
        SplitCase{"\n\n   a\nb", MARKER, {"a\nb", std::nullopt}},
        // Inner CR LF pairs stay; a final one goes.
        SplitCase{"a\r\nb\r\n", MARKER, {"a\r\nb", std::nullopt}},
        SplitCase{"a\r\n\r\n---SIGNATURE---\r\nQUJD\r\n", MARKER, {"a", "QUJD"}},
        SplitCase{"", MARKER, {"", std::nullopt}},
        SplitCase{" \n\t\u3000", MARKER, {"", std::nullopt}},
        // A marker mid-line cuts the line.
        SplitCase{"a\nx---SIGNATURE---y\nz", MARKER, {"a\nx", "y\nz"}},
        // Only the text between the first two markers is the signature text.
        SplitCase{"a\n---SIGNATURE---\nAAA\n---SIGNATURE---\nBBB", MARKER, {"a", "AAA"}},
        SplitCase{"a\n---SIGNATURE---", MARKER, {"a", ""}},
        SplitCase{"---SIGNATURE---", MARKER, {"", ""}},
        SplitCase{"---SIGNATURE---\nAB\nCD\n", MARKER, {"", "AB\nCD"}},
        // Matching is exact and case-sensitive.
        SplitCase{"a\n---signature---\nx", MARKER, {"a\n---signature---\nx", std::nullopt}},
        // Occurrences do not overlap: the second search starts where the first ended.
        SplitCase{"xaaay", "aa", {"x", "ay"}}, SplitCase{"xaaaay", "aa", {"x", ""}},
        SplitCase{"a\n\u00abSIGN\u00e9\u00bb\nQUJD", "\u00abSIGN\u00e9\u00bb", {"a", "QUJD"}},
        // An empty marker is never found, so the content is never taken for a signature block.
        SplitCase{"a\nb\n", "", {"a\nb", std::nullopt}}),
    testing_support::named_by_text([](const SplitCase& c) { return c.content; }));

struct BuildCase {
  std::string content_part;
  std::string marker;
  std::string signature;
  std::string expected;
};

class Build : public testing::TestWithParam<BuildCase> {};

TEST_P(Build, LaysOutContentMarkerAndSignatureLines) {
  EXPECT_EQ(build_signed_content(GetParam().content_part, GetParam().marker, GetParam().signature),
            GetParam().expected);
}

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

INSTANTIATE_TEST_SUITE_P(
    Table, Build,
    testing::Values(
        BuildCase{"a\nb", MARKER, "QUJD", "a\nb\n\n" + repeat(' ', 12) + "---SIGNATURE---\nQUJD"},
        BuildCase{"", MARKER, "QUJD", "\n\n" + repeat(' ', 12) + "---SIGNATURE---\nQUJD"},
        // A CR LF content part keeps its pairs; what is written uses LF only.
        BuildCase{"a\r\nb", "M", "QUJD", "a\r\nb\n\n" + repeat(' ', 19) + "M\nQUJD"},
        // Centring: 38 characters get one space, 39 none (floor of 1/2), 40 and 41 none.
        BuildCase{"c", repeat('-', 38), "Q", "c\n\n " + repeat('-', 38) + "\nQ"},
        BuildCase{"c", repeat('-', 39), "Q", "c\n\n" + repeat('-', 39) + "\nQ"},
        BuildCase{"c", repeat('-', 40), "Q", "c\n\n" + repeat('-', 40) + "\nQ"},
        BuildCase{"c", repeat('-', 41), "Q", "c\n\n" + repeat('-', 41) + "\nQ"},
        // Centring counts characters, not bytes: 7 characters in 15 bytes.
        BuildCase{"c", "\u2014SIGN\u00c9\u2014", "Q",
                  "c\n\n" + repeat(' ', 16) + "\u2014SIGN\u00c9\u2014\nQ"},
        // 38 characters of 2 bytes each: one space, as for 38 ASCII characters.
        BuildCase{"c",
                  [] {
                    std::string m;
                    for (int i = 0; i < 38; ++i) m += "\u00e9";
                    return m;
                  }(),
                  "Q",
                  [] {
                    std::string m = "c\n\n ";
                    for (int i = 0; i < 38; ++i) m += "\u00e9";
                    return m + "\nQ";
                  }()},
        // Trailing white space of the marker is dropped (it still counts for the centring);
        // leading white space stays after the padding.
        BuildCase{"c", "END \u3000", "Q", "c\n\n" + repeat(' ', 17) + "END\nQ"},
        BuildCase{"c", " X", "Q", "c\n\n" + repeat(' ', 19) + " X\nQ"},
        BuildCase{"c", "  ", "Q", "c\n\n\nQ"},
        // Signature lines of 40 characters; no line feed after the last.
        BuildCase{"c", MARKER, repeat('A', 40),
                  "c\n\n" + repeat(' ', 12) + MARKER + "\n" + repeat('A', 40)},
        BuildCase{"c", MARKER, repeat('A', 80) + "B==",
                  "c\n\n" + repeat(' ', 12) + MARKER + "\n" + repeat('A', 40) + "\n" +
                      repeat('A', 40) + "\nB=="},
        BuildCase{"c", MARKER, "", "c\n\n" + repeat(' ', 12) + MARKER + "\n"}),
    testing_support::named_by_text([](const BuildCase& c) {
      return c.content_part + " " + c.marker;
    }));

// The signature lines as split_signature gives them back: runs of 40 joined by line feeds.
std::string signature_lines(const std::string& signature) {
  std::string lines;
  for (std::size_t i = 0; i < signature.size(); i += 40) {
    if (i > 0) lines += '\n';
    lines += signature.substr(i, 40);
  }
  return lines;
}

TEST(RoundTrip, SplittingBuiltContentGivesBackContentPartAndSignatureLines) {
  const std::vector<std::string> contents = {"", "limits: 1", "\n\n  a: 1\r\n  b: 2\r\n\n",
                                             "x\u3000", "one\n\ntwo\n---SIGNATURE-\n"};
  const std::vector<std::string> markers = {MARKER,
                                            "-",
                                            "--- SIGNATURE ---",
                                            "\u00abSIGN\u00e9\u00bb",
                                            repeat('-', 38),
                                            repeat('-', 39),
                                            repeat('-', 41),
                                            "\u3000-X-\u3000" /* trimmed below */};
  const std::vector<std::string> signatures = {
      "", "QUJD", repeat('A', 342) + "==", repeat('B', 512), repeat('C', 683) + "="};
  for (const auto& raw : contents) {
    for (const auto& raw_marker : markers) {
      const std::string marker(trim(raw_marker));
      const std::string part = split_signature(raw, marker).content_part;
      for (const auto& signature : signatures) {
        SCOPED_TRACE("content " + testing::PrintToString(raw) + ", marker " + marker);
        const std::string built = build_signed_content(part, marker, signature);
        EXPECT_EQ(split_signature(built, marker), (SplitContent{part, signature_lines(signature)}));
        // Splitting and building again reproduces the file byte for byte.
        EXPECT_EQ(
            build_signed_content(split_signature(built, marker).content_part, marker, signature),
            built);
      }
    }
  }
}

}  // namespace

void PrintTo(const SignatureBlock& block, std::ostream* out) {
  *out << "SignatureBlock(" << testing::PrintToString(block.base64)
       << (block.text_after ? ", text after)" : ")");
}

namespace {

struct BlockCase {
  std::string after_marker;  // what follows the marker of "a\n\n---SIGNATURE---"
  std::optional<SignatureBlock> expected;
};

class Block : public testing::TestWithParam<BlockCase> {};

TEST_P(Block, IsTheRunOfBase64LinesAfterTheMarker) {
  EXPECT_EQ(read_signature_block("a\n\n" + MARKER + GetParam().after_marker, MARKER),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Block,
    testing::Values(
        BlockCase{"\nQUJD", SignatureBlock{"QUJD", false}},
        BlockCase{"\nQUJD\nRUZH==", SignatureBlock{"QUJDRUZH==", false}},
        // White space around a line, CR LF line ends, blank lines before and after the block.
        BlockCase{"\r\n\r\n\n  QUJD \r\n\tRUZH\r\n", SignatureBlock{"QUJDRUZH", false}},
        BlockCase{"\nQUJD\n \n\t\n\u00a0\u3000", SignatureBlock{"QUJD", false}},
        // The rest of the marker's line is a line like the others.
        BlockCase{"QUJD\nRUZH", SignatureBlock{"QUJDRUZH", false}},
        // No Base64 line after the marker: nothing to read.
        BlockCase{"", std::nullopt}, BlockCase{"\n \n\r\n", std::nullopt},
        BlockCase{"\n*QUJD\nRUZH", std::nullopt}, BlockCase{" -x\nQUJD", std::nullopt},
        BlockCase{"\n---SIGNATURE---\nQUJD", std::nullopt},
        BlockCase{"\nQU JD\nRUZH", std::nullopt},
        // Anything but white space after the block, a second marker included, is text after it.
        BlockCase{"\nQUJD\n---SIGNATURE---", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\n---SIGNATURE---\nmax_connections: 999999", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\nmax: 1", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\n\n\nmax: 1\n", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\n\nRUZH", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\nRU ZH", SignatureBlock{"QUJD", true}},
        BlockCase{"\nQUJD\nRUZH x", SignatureBlock{"QUJD", true}}),
    testing_support::named_by_text([](const BlockCase& c) { return c.after_marker; }));

TEST(Block, NeedsTheMarker) {
  EXPECT_EQ(read_signature_block("a\nQUJD\n", MARKER), std::nullopt);
  EXPECT_EQ(read_signature_block("a\nQUJD\n", ""), std::nullopt);
}

struct MarkerCase {
  std::string marker;
  std::optional<std::string_view> fault;
};

class MarkerFault : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerFault, RefusesMarkersThatCannotBeFoundAgain) {
  EXPECT_EQ(marker_fault(GetParam().marker), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkerFault,
    testing::Values(MarkerCase{MARKER, std::nullopt}, MarkerCase{"== SIG ==", std::nullopt},
                    MarkerCase{"-", std::nullopt}, MarkerCase{"A B", std::nullopt},
                    MarkerCase{"\u00abSIGN\u00bb", std::nullopt},
                    MarkerCase{"", "must not be empty"},
                    MarkerCase{" \t\u3000", "must not be blank"},
                    MarkerCase{" ---", "must not begin or end with white space"},
                    MarkerCase{"---\r\n", "must not begin or end with white space"},
                    MarkerCase{"\u00a0--- S ---", "must not begin or end with white space"},
                    MarkerCase{"==", "must hold a character outside the Base64 alphabet"},
                    MarkerCase{"Sig", "must hold a character outside the Base64 alphabet"},
                    MarkerCase{"Ab+/09=", "must hold a character outside the Base64 alphabet"}),
    testing_support::named_by_text([](const MarkerCase& c) { return c.marker; }));

TEST(SignedLayout, MarkerWithTrailingWhiteSpaceIsNotFoundAgain) {
  const std::string built = build_signed_content("a", "END ", "QUJD");
  EXPECT_EQ(split_signature(built, "END "), (SplitContent{built, std::nullopt}));
}

}  // namespace
}  // namespace kestrov::core
