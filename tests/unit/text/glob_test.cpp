/*
 * Checks glob patterns over slash-separated relative paths. A pattern is parsed once, and the
 * resulting Glob then answers two questions: whether a whole path matches, and whether anything
 * below a directory could. The two have to agree, because a walk that skips a directory never asks
 * about the files in it. A further table holds patterns that parse refuses, each with its reason.
 */
#include "text/glob.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_names.hpp"

namespace kestrov::text {
namespace {

struct MatchCase {
  std::string pattern;
  std::string path;
  bool matches;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase; without it a failure would print the struct as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.pattern << " ~ " << c.path; }

class GlobMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesWholePathsOnly) {
  const auto glob = Glob::parse(GetParam().pattern);
  // Ends the case here if the pattern was refused, since glob-> needs a value.
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(glob->matches(GetParam().path), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    testing::Values(
        // Literal components, and the components that do not count.
        MatchCase{"limits/a.txt", "limits/a.txt", true},
        MatchCase{"./limits//a.txt", "limits/a.txt", true},
        MatchCase{"limits/a.txt", "limits/a.txt/b", false},
        MatchCase{"limits/a.txt", "a.txt", false},
        // '*' and '?' stay within one component.
        MatchCase{"limits/*.txt", "limits/edge.txt", true},
        MatchCase{"limits/*.txt", "limits/.txt", false},
        MatchCase{"limits/*.txt", "limits/eu/edge.txt", false},
        MatchCase{"limits/*", "limits/x", true},
        MatchCase{"*/limits/*.txt", "api/limits/a.txt", true},
        MatchCase{"*/limits/*.txt", "services/api/limits/a.txt", false},
        MatchCase{"a*b*c", "aXbYbZc", true}, MatchCase{"a*b*c", "aXbYbZ", false},
        MatchCase{"*.txt", "a.txt.bak", false}, MatchCase{"file?.txt", "file1.txt", true},
        MatchCase{"file?.txt", "file10.txt", false}, MatchCase{"file?.txt", "file.txt", false},
        // One character is one UTF-8 character, or one byte that begins none.
        MatchCase{"?.txt", "\u00e9.txt", true}, MatchCase{"?.txt", "\u65e5.txt", true},
        MatchCase{"??.txt", "\u00e9.txt", false}, MatchCase{"?.txt", "\xe9.txt", true},
        MatchCase{"*\u00e9", "caf\u00e9", true}, MatchCase{"*.txt", "caf\xe9.txt", true},
        // Bracket expressions.
        MatchCase{"[abc].txt", "b.txt", true}, MatchCase{"[abc].txt", "d.txt", false},
        MatchCase{"[a-c][0-9].txt", "c7.txt", true}, MatchCase{"[!a-c].txt", "d.txt", true},
        MatchCase{"[^a-c].txt", "b.txt", false}, MatchCase{"[]x].txt", "].txt", true},
        MatchCase{"[a-].txt", "-.txt", true}, MatchCase{"[\u00e0-\u00ff].txt", "\u00e9.txt", true},
        MatchCase{"x[*]", "x*", true}, MatchCase{"x[*]", "xy", false},
        // A backslash takes the next character as it is.
        MatchCase{"\\*.txt", "*.txt", true}, MatchCase{"\\*.txt", "a.txt", false},
        MatchCase{"a\\[1].txt", "a[1].txt", true},
        // '**' as a whole component: any depth, none included.
        MatchCase{"**/*.txt", "a.txt", true}, MatchCase{"**/*.txt", "limits/eu/west/a.txt", true},
        MatchCase{"limits/**", "limits/eu/a.txt", true}, MatchCase{"limits/**", "limits", false},
        MatchCase{"limits/**/*.txt", "limits/a.txt", true},
        MatchCase{"limits/**/*.txt", "limits/eu/a.txt", true},
        MatchCase{"limits/**/*.txt", "other/eu/a.txt", false},
        MatchCase{"**/limits/*.txt", "services/api/limits/a.txt", true},
        MatchCase{"**/limits/*.txt", "limits/a.txt", true},
        MatchCase{"**/limits/*.txt", "limits/README.md", false}, MatchCase{"**/**/a", "a", true},
        MatchCase{"a**b", "aXb", true}, MatchCase{"a**b", "aX/b", false},
        // Hidden names only match a literal dot, at any depth.
        MatchCase{"limits/*", "limits/.gitkeep", false},
        MatchCase{"limits/?gitkeep", "limits/.gitkeep", false},
        MatchCase{"limits/[.]gitkeep", "limits/.gitkeep", false},
        MatchCase{"limits/.*", "limits/.gitkeep", true},
        MatchCase{"limits/\\.gitkeep", "limits/.gitkeep", true},
        MatchCase{"**/*.txt", ".hidden/a.txt", false},
        MatchCase{"limits/**/*.txt", "limits/.old/a.txt", false},
        MatchCase{".config/**/*.txt", ".config/a/b.txt", true}),
    testing_support::named_by_text([](const MatchCase& c) { return c.pattern + " " + c.path; }));

struct BelowCase {
  std::string pattern;
  std::string directory;
  bool may_match;
};

void PrintTo(const BelowCase& c, std::ostream* out) { *out << c.pattern << " in " << c.directory; }

class GlobBelow : public testing::TestWithParam<BelowCase> {};

// A true answer is only a possibility, while false promises that no path below the directory
// matches, at whatever depth.
TEST_P(GlobBelow, PrunesDirectoriesThatHoldNoMatch) {
  const auto glob = Glob::parse(GetParam().pattern);
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(glob->may_match_below(GetParam().directory), GetParam().may_match);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobBelow,
    testing::Values(
        BelowCase{"limits/*.txt", "", true}, BelowCase{"limits/*.txt", "limits", true},
        BelowCase{"limits/*.txt", "limits/eu", false}, BelowCase{"limits/*.txt", "docs", false},
        BelowCase{"*/limits/*.txt", "api", true}, BelowCase{"*/limits/*.txt", "api/docs", false},
        BelowCase{"*/limits/*.txt", ".git", false}, BelowCase{"limits/**", "limits/a/b/c", true},
        BelowCase{"**/*.txt", "a/b/c", true}, BelowCase{"**/*.txt", "a/.cache", false},
        BelowCase{"a.txt", "", true}, BelowCase{"a.txt", "a.txt", false}),
    testing_support::named_by_text([](const BelowCase& c) {
      return c.pattern + " " + c.directory;
    }));

struct RefusedCase {
  std::string pattern;
  GlobError error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.pattern; }

class GlobRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(GlobRefused, SaysWhy) {
  const auto glob = Glob::parse(GetParam().pattern);
  ASSERT_FALSE(glob.has_value());
  EXPECT_EQ(glob.error(), GetParam().error);
}

// A lone / is reported as absolute, not as empty, while ./ has no component that counts and is
// empty. A .. is refused anywhere, not resolved against the component before it. In a[/]b the
// slash ends the component first, which leaves a[ without its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobRefused,
    testing::Values(RefusedCase{"", GlobError::empty}, RefusedCase{"./", GlobError::empty},
                    RefusedCase{"/etc/*.txt", GlobError::absolute},
                    RefusedCase{"/", GlobError::absolute},
                    RefusedCase{"../shared/*.txt", GlobError::parent},
                    RefusedCase{"limits/../../x", GlobError::parent},
                    RefusedCase{"limits/[ab.txt", GlobError::unclosed_bracket},
                    RefusedCase{"a[/]b", GlobError::unclosed_bracket}),
    testing_support::named_by_text([](const RefusedCase& c) { return c.pattern; }));

// Only a component that is exactly .. counts as the parent; ..x is a name, and its written dots
// also satisfy the rule for hidden names.
TEST(Glob, DotsInsideNamesAreNoParent) {
  const auto glob = Glob::parse("limits/..x/*.txt");
  ASSERT_TRUE(glob.has_value());
  EXPECT_TRUE(glob->matches("limits/..x/a.txt"));
}

}  // namespace
}  // namespace kestrov::text
