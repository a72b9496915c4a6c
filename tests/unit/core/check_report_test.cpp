/*
 * Checks the report text for accepted and rejected files: a table of complaints runs through
 * rejected_block without colour, and a separate test pins the escape codes.
 */
#include "core/check_report.hpp"

#include <gtest/gtest.h>

namespace kestrov::core {
namespace {

struct BlockCase {
  std::string name;
  std::string complaint;
  // The text expected after the REJECTED line: a complaint line that isn't empty is indented by
  // two spaces, so "  indented" comes out with four.
  std::string block;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class RejectedBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(RejectedBlock, IndentsEachLineOfTheComplaint) {
  EXPECT_EQ(rejected_block("dir/a b.txt", error_message(GetParam().complaint), false),
            "dir/a b.txt: REJECTED\n" + GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(
    Complaints, RejectedBlock,
    testing::Values(
        BlockCase{"OneLine", "bad value\n", "  bad value\n"},
        BlockCase{"NoFinalLineFeed", "bad value", "  bad value\n"},
        BlockCase{"SeveralLines", "line 1: x\nline 2: y\n", "  line 1: x\n  line 2: y\n"},
        BlockCase{"EmptyLinesStayEmpty", "first\n\n  indented\n\n", "  first\n\n    indented\n\n"},
        BlockCase{"Empty", "", "  (the validator gave no reason on standard error)\n"},
        BlockCase{"WhiteSpaceAlone", " \n\t\n",
                  "  (the validator gave no reason on standard error)\n"}),
    [](const auto& test) { return test.param.name; });

TEST(CheckReport, ColoursTheLinesButNotTheIndent) {
  EXPECT_EQ(render(accepted_line("a.txt"), true), "\x1b[32ma.txt: OK\x1b[0m");
  // Each line closes its colour before the line feed, so no colour runs over into the next line.
  EXPECT_EQ(rejected_block("a.txt", error_message("x\ny\n"), true),
            "\x1b[31ma.txt: REJECTED\x1b[0m\n  \x1b[31mx\x1b[0m\n  \x1b[31my\x1b[0m\n");
}

}  // namespace
}  // namespace kestrov::core
