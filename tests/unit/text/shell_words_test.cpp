#include "text/shell_words.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

namespace kestrov::text {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string command;
  std::optional<Words> words;  // nullopt: a quote is left open
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << testing::PrintToString(c.command); }

class ShellWords : public testing::TestWithParam<SplitCase> {};

TEST_P(ShellWords, SplitsLikeAPosixShellWithoutExpansion) {
  EXPECT_EQ(split_shell_words(GetParam().command), GetParam().words) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellWords,
    testing::Values(
        SplitCase{"nano", Words{"nano"}}, SplitCase{"emacs -nw", Words{"emacs", "-nw"}},
        SplitCase{"", Words{}}, SplitCase{" \t\n ", Words{}},
        SplitCase{"  code\t--wait \n", Words{"code", "--wait"}},
        // Quotes join into the word around them and may make an empty word.
        SplitCase{"'/opt/my editor/ed' -x", Words{"/opt/my editor/ed", "-x"}},
        SplitCase{"a'b c'd", Words{"ab cd"}}, SplitCase{"ed '' \"\"", Words{"ed", "", ""}},
        SplitCase{"'a\\b \"c\"'", Words{"a\\b \"c\""}},
        // Inside double quotes a backslash escapes only " $ \ and `, and stays before others.
        SplitCase{R"("a\"b\$c\\d\`e")", Words{"a\"b$c\\d`e"}},
        SplitCase{R"("a\nb\'c")", Words{R"(a\nb\'c)"}}, SplitCase{"\"it's\"", Words{"it's"}},
        // Outside quotes a backslash escapes any character.
        SplitCase{R"(my\ editor \"x\" \\ \a)", Words{"my editor", "\"x\"", "\\", "a"}},
        // A backslash before a line feed removes both, in and out of double quotes, but not in
        // single quotes; a continuation between blanks makes no word.
        SplitCase{"ab\\\ncd", Words{"abcd"}}, SplitCase{"\"ab\\\ncd\"", Words{"abcd"}},
        SplitCase{"'ab\\\ncd'", Words{"ab\\\ncd"}}, SplitCase{"ed \\\n -x", Words{"ed", "-x"}},
        // No expansion and no comments.
        SplitCase{"vi $HOME ~ *.txt # note", Words{"vi", "$HOME", "~", "*.txt", "#", "note"}},
        // A trailing backslash stays, as dash keeps it.
        SplitCase{"ed a\\", Words{"ed", "a\\"}},
        // An open quote makes the split fail.
        SplitCase{"'/opt/ed", std::nullopt}, SplitCase{"ed \"-x", std::nullopt},
        SplitCase{"ed \"a\\\"", std::nullopt}, SplitCase{"it's", std::nullopt}),
    testing_support::named_by_text([](const SplitCase& c) { return c.command; }));

}  // namespace
}  // namespace kestrov::text
