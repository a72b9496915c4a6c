/*
 * Feeds argument lists to parse_args and checks both outcomes: a filled Args, or a ParseExit
 * holding the text, the exit status and the stream to use. Because the outcome is returned as a
 * value, the tests need not capture output or end the process. Accepted lines sit in one table and
 * are compared as whole Args, so an option that also changes an unrelated field fails its case.
 * Help, version and usage errors have tests of their own.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "case_names.hpp"

namespace kestrov {
namespace {

// The program name is passed separately, so the lists start with the first real argument.
std::expected<Args, ParseExit> parse(std::vector<std::string> arguments) {
  return parse_args("kestrov", arguments);
}

// The expected Args reads in order: the flag set by -d, the file given with -c or nullopt, then
// the struct of the chosen command.
struct ArgsCase {
  std::vector<std::string> arguments;
  Args expected;
};

class ValidCommandLine : public testing::TestWithParam<ArgsCase> {};

TEST_P(ValidCommandLine, FillsArgs) {
  const auto result = parse(GetParam().arguments);
  // Stops here on a refusal, since the next line dereferences the result; the parser's own message
  // then explains the failure.
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, GetParam().expected);
}

// Short options may be joined: "-dcc.yaml" is -d followed by -c with the value "c.yaml", and "-fo"
// "k.der" is -f followed by -o, which takes the next argument. Trailing members left out of an
// expected value keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidCommandLine,
    testing::Values(
        ArgsCase{{"-d", "-c", "my.yaml", "template", "-e", "-s", "-o", "new.yaml"},
                 Args{true, "my.yaml", Template{"new.yaml", true, true}}},
        ArgsCase{{"sign", "limits.yaml"}, Args{false, std::nullopt, Sign{"limits", false, "limits.yaml"}}},
        // -i alone is valid: the default of --output never counts as given.
        ArgsCase{{"sign", "-i", "limits.yaml"}, Args{false, std::nullopt, Sign{"limits", true, "limits.yaml"}}},
        ArgsCase{{"--config-file=c.yaml", "sign", "--output=o", "f"}, Args{false, "c.yaml", Sign{"o", false, "f"}}},
        ArgsCase{{"-dcc.yaml", "template", "-es"}, Args{true, "c.yaml", Template{"limits", true, true}}},
        ArgsCase{{"template"}, Args{false, std::nullopt, Template{"limits", false, false}}},
        // After "--" a leading dash is part of the file name; "-" alone is a name too.
        ArgsCase{{"sign", "--", "-x"}, Args{false, std::nullopt, Sign{"limits", false, "-x"}}},
        ArgsCase{{"sign", "-"}, Args{false, std::nullopt, Sign{"limits", false, "-"}}},
        // Bytes that are not UTF-8 pass through unchanged.
        ArgsCase{{"-c", "c\xff", "sign", "f\xfe"}, Args{false, "c\xff", Sign{"limits", false, "f\xfe"}}},
        ArgsCase{{"sign", "-y", "--no-input", "f"},
                 Args{false, std::nullopt, Sign{"limits", false, "f", Unattended{true, true}}}},
        ArgsCase{{"template", "--no-input", "-sy"},
                 Args{false, std::nullopt, Template{"limits", false, true, Unattended{true, true}}}},
        // -k may be repeated; every key is kept, in order.
        ArgsCase{{"verify", "-k", "a.pub", "--public-key=b.pub", "-q", "x", "y"},
                 Args{false, std::nullopt, Verify{{"a.pub", "b.pub"}, true, false, {"x", "y"}}}},
        ArgsCase{{"verify", "--print", "x"}, Args{false, std::nullopt, Verify{{}, false, true, {"x"}}}},
        ArgsCase{{"keygen"}, Args{false, std::nullopt, Keygen{3072, std::nullopt, false}}},
        ArgsCase{{"keygen", "-b", "4096", "-fo", "k.der"}, Args{false, std::nullopt, Keygen{4096, "k.der", true}}},
        ArgsCase{{"pubkey", "--der", "-k", "k", "-o", "o"}, Args{false, std::nullopt, Pubkey{"k", "o", true, false}}},
        ArgsCase{{"pubkey", "--fingerprint"},
                 Args{false, std::nullopt, Pubkey{std::nullopt, std::nullopt, false, true}}},
        ArgsCase{{"check", "--verify", "-k", "a", "-j", "4", "-q", "f1", "f2"},
                 Args{false, std::nullopt, Check{true, {"a"}, 4, true, {"f1", "f2"}}}},
        ArgsCase{{"check", "f"}, Args{false, std::nullopt, Check{false, {}, std::nullopt, false, {"f"}}}}),
    testing_support::named_by_text([](const ArgsCase& c) {
      // Joins the arguments into the text the case is named by, so a failing case can be told by
      // its command line.
      std::string line;
      for (const auto& argument : c.arguments) line += argument + " ";
      return line;
    }));

// Both requests end the parse through the error branch although nothing went wrong; status 0 and
// standard output set them apart from usage errors.
TEST(CommandLine, HelpAndVersionDecideTheParse) {
  auto version = parse({"-V"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().text, "kestrov 1.0.0\n");
  EXPECT_EQ(version.error().status, 0);
  EXPECT_FALSE(version.error().to_stderr);

  auto help = parse({"template", "-h"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  // Searches for the complete line, so the column spacing and the appended default are checked
  // too.
  EXPECT_NE(help.error().text.find("  -o, --output <OUTPUT>  Where to write the template limit file [default: limits]\n"),
            std::string::npos);
  // Flags show no default.
  EXPECT_EQ(help.error().text.find("[default: false]"), std::string::npos);
}

TEST(CommandLine, UsageErrorShape) {
  // Here -o is really typed, which makes it clash with -i; the default of --output alone does not,
  // as the table shows.
  auto result = parse({"sign", "-o", "out", "-i", "in"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 2);
  EXPECT_TRUE(result.error().to_stderr);
  EXPECT_EQ(result.error().text,
            "error: the argument '--output <FILE>' cannot be used with '--inline-editing'\n\n"
            "Usage: kestrov sign [OPTIONS] <FILE>\n\n"
            "For more information, try '--help'.\n");
}

TEST(CommandLine, NoArgumentsShowsShortHelpOnStderr) {
  auto result = parse({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 2);
  EXPECT_TRUE(result.error().to_stderr);
  // The text equals that of -h, but the status and the stream mark the run as failed.
  EXPECT_EQ(result.error().text, parse({"-h"}).error().text);
}

}  // namespace
}  // namespace kestrov
