/*
 * Checks how parse_args turns a command line and a default configuration path into Args, or into a
 * ParseExit with exact text, status and stream. One table holds accepted lines with the whole Args
 * expected, another refused lines with their problem and usage. Further tests cover help, version
 * and key sizes. The last group follows the configuration beyond the parse: the default may itself
 * be an error that is only carried along, and late_usage_error reports a problem found later by
 * using the Args of a parse that succeeded.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrov {
namespace {

// Differs from each file the table gives with -c, so a mix-up of the given file and the default
// shows in the comparison.
const std::string DEFAULT_CONFIG = "/start/limits-config.yaml";

// Supplies a valid default in each call; the test of an unavailable default therefore calls
// parse_args itself.
std::expected<Args, ParseExit> parse(std::vector<std::string> arguments) {
  return parse_args("kestrov", arguments, DEFAULT_CONFIG);
}

// The configuration that a command line leads to: the file given with -c, else the default.
core::ConfigPath config(std::optional<std::string> given = std::nullopt) {
  // Holds both values: after "-c my.yaml" the expected ConfigPath still contains the default next
  // to the given file.
  return {std::move(given), DEFAULT_CONFIG};
}

// One accepted command line and the complete result it must give, fields the line does not mention
// included.
struct ArgsCase {
  std::vector<std::string> arguments;
  Args expected;
};

class ValidCommandLine : public testing::TestWithParam<ArgsCase> {};

TEST_P(ValidCommandLine, FillsArgs) {
  const auto result = parse(GetParam().arguments);
  // Dereferencing a refused result below would be undefined, so the test ends here and prints the
  // refusal.
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, GetParam().expected);
}

// Expected values are positional, so a new member in the middle of a command's struct shifts the
// ones after it in these rows. Members left out at the end, such as Unattended, keep their
// defaults, which also checks that those options stayed off. For example, "check --verify
// --changed --format=json" with two files sets the first and fifth members of Check, selects json
// and leaves the keys empty, the job count unset and the quiet flag off.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidCommandLine,
    testing::Values(
        ArgsCase{{"-d", "-c", "my.yaml", "template", "-e", "-s", "-o", "new.yaml"},
                 Args{true, config("my.yaml"), Template{"new.yaml", true, true}}},
        ArgsCase{{"sign", "limits.yaml"},
                 Args{false, config(), Sign{"limits", false, {"limits.yaml"}}}},
        // -i alone is valid: the default of --output never counts as given.
        ArgsCase{{"sign", "-i", "limits.yaml"},
                 Args{false, config(), Sign{"limits", true, {"limits.yaml"}}}},
        ArgsCase{{"--config-file=c.yaml", "sign", "--output=o", "f"},
                 Args{false, config("c.yaml"), Sign{"o", false, {"f"}}}},
        ArgsCase{{"-dcc.yaml", "template", "-es"},
                 Args{true, config("c.yaml"), Template{"limits", true, true}}},
        ArgsCase{{"template"}, Args{false, config(), Template{"limits", false, false}}},
        // After "--" a leading dash is part of the file name; "-" alone is a name too.
        ArgsCase{{"sign", "--", "-x"}, Args{false, config(), Sign{"limits", false, {"-x"}}}},
        ArgsCase{{"sign", "-"}, Args{false, config(), Sign{"limits", false, {"-"}}}},
        // Bytes that are not UTF-8 pass through unchanged.
        ArgsCase{{"-c", "c\xff", "sign", "f\xfe"},
                 Args{false, config("c\xff"), Sign{"limits", false, {"f\xfe"}}}},
        ArgsCase{{"sign", "-y", "--no-input", "f"},
                 Args{false, config(), Sign{"limits", false, {"f"}, Unattended{true, true}}}},
        ArgsCase{{"template", "--no-input", "-sy"},
                 Args{false, config(), Template{"limits", false, true, Unattended{true, true}}}},
        // -k may be repeated; every key is kept, in order.
        ArgsCase{{"verify", "-k", "a.pub", "--public-key=b.pub", "-q", "x", "y"},
                 Args{false, config(),
                      Verify{{"a.pub", "b.pub"}, true, false, ReportFormat::text, {"x", "y"}}}},
        ArgsCase{{"verify", "--print", "x"},
                 Args{false, config(), Verify{{}, false, true, ReportFormat::text, {"x"}}}},
        ArgsCase{{"keygen"}, Args{false, config(), Keygen{3072, std::nullopt, false}}},
        ArgsCase{{"keygen", "-b", "4096", "-fo", "k.der"},
                 Args{false, config(), Keygen{4096, "k.der", true}}},
        ArgsCase{{"keygen", "--bits=2048"},
                 Args{false, config(), Keygen{2048, std::nullopt, false}}},
        ArgsCase{{"keygen", "--no-passphrase"},
                 Args{false, config(), Keygen{3072, std::nullopt, false, true}}},
        ArgsCase{{"passphrase"}, Args{false, config(), Passphrase{std::nullopt, false}}},
        ArgsCase{{"passphrase", "--key=k.der", "--no-passphrase"},
                 Args{false, config(), Passphrase{"k.der", true}}},
        ArgsCase{{"pubkey", "--der", "-k", "k", "-o", "o"},
                 Args{false, config(), Pubkey{"k", "o", true, false}}},
        ArgsCase{{"pubkey", "--fingerprint"},
                 Args{false, config(), Pubkey{std::nullopt, std::nullopt, false, true}}},
        ArgsCase{{"keys"}, Args{false, config(), Keys{std::nullopt, false}}},
        ArgsCase{{"keys", "--login", "-m", "/usr/lib/softhsm/libsofthsm2.so"},
                 Args{false, config(), Keys{"/usr/lib/softhsm/libsofthsm2.so", true}}},
        ArgsCase{{"check", "--verify", "-k", "a", "-j", "4", "-q", "f1", "f2"},
                 Args{false, config(),
                      Check{true, {"a"}, 4, true, false, ReportFormat::text, {"f1", "f2"}}}},
        ArgsCase{{"check", "f"},
                 Args{false, config(),
                      Check{false, {}, std::nullopt, false, false, ReportFormat::text, {"f"}}}},
        // Several files are signed in place only.
        ArgsCase{{"sign", "-i", "a", "b", "c"},
                 Args{false, config(), Sign{"limits", true, {"a", "b", "c"}}}},
        // Without FILE, verify and check take the limit files of the configuration.
        ArgsCase{{"verify", "--format", "json"},
                 Args{false, config(), Verify{{}, false, false, ReportFormat::json, {}}}},
        ArgsCase{{"check"},
                 Args{false, config(),
                      Check{false, {}, std::nullopt, false, false, ReportFormat::text, {}}}},
        ArgsCase{{"check", "--verify", "--changed", "--format=json", "README.md", "limits/a"},
                 Args{false, config(),
                      Check{true,
                            {},
                            std::nullopt,
                            false,
                            true,
                            ReportFormat::json,
                            {"README.md", "limits/a"}}}}));

TEST(CommandLine, HelpAndVersionDecideTheParse) {
  // A version request arrives as an error value with status 0 and is meant for standard output, so
  // callers must look at the status and not only at whether Args came back.
  auto version = parse({"-V"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().text, "kestrov 1.0.0\n");
  EXPECT_EQ(version.error().status, 0);
  EXPECT_FALSE(version.error().to_stderr);

  // Placed after a command, -h describes that command's options.
  auto help = parse({"template", "-h"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  // Only this line of the help is searched for, with its padding and default, so other options of
  // template can change without touching the test.
  EXPECT_NE(
      help.error().text.find(
          "  -o, --output <OUTPUT>  Where to write the template limit file, - for standard output "
          "[default: limits]\n"),
      std::string::npos);
  // Flags show no default.
  EXPECT_EQ(help.error().text.find("[default: false]"), std::string::npos);
}

// Only the sizes that keygen makes, written as the help lists them.
TEST(CommandLine, RefusesKeySizesNotMade) {
  // Three of these would read as allowed sizes if converted to a number first: "03072", "3072 "
  // and "+2048". Their refusal shows that the typed text itself is compared with the list. The
  // other two are plain numbers outside it.
  for (const std::string bits : {"1024", "03072", "3072 ", "+2048", "8192"}) {
    const auto result = parse({"keygen", "-b", bits});
    ASSERT_FALSE(result) << bits;
    // The value is quoted exactly as typed, so the one with a trailing space appears as '3072 '.
    EXPECT_EQ(result.error().text,
              "error: invalid value '" + bits +
                  "' for '--bits <BITS>'\n"
                  "  [possible values: 2048, 3072, 4096]\n\n"
                  "Usage: kestrov keygen [OPTIONS]\n\nFor more information, try '--help'.\n");
  }
}

// Options that exclude each other name each other as they are typed.
TEST(CommandLine, SignHelp) {
  // Compares the whole help text, so a change to the wording, order or padding of any sign option
  // has to be repeated here. Neighbouring literals join into one string, and real line breaks are
  // only where \n stands.
  EXPECT_EQ(parse({"sign", "-h"}).error().text,
            "Usage: kestrov sign [OPTIONS] <FILE>...\n\n"
            "Arguments:\n"
            "  <FILE>...  Path to the file to validate and sign; with --inline-editing, any "
            "number of them, each signed in place\n\n"
            "Options:\n"
            "  -o, --output <FILE>   Where to write the signed file, - for standard output. Can "
            "not be used with --inline-editing "
            "[default: limits]\n"
            "  -i, --inline-editing  Whether to edit the limit file directly without creating a "
            "separate file. "
            "Can not be used with --output\n"
            "  -y, --yes             Answer the questions that have a safe answer: replace an "
            "existing signature, "
            "overwrite an existing output\n"
            "      --no-input        Never read from the terminal: a question that --yes does not "
            "answer ends the "
            "run\n"
            "  -h, --help            Print help (see more with '--help')\n");
}

TEST(CommandLine, UsageErrorShape) {
  // Both options are typed, in contrast to the accepted "sign -i limits.yaml", where --output has
  // only its default. The single file keeps the rule about several files out of play.
  auto result = parse({"sign", "-o", "out", "-i", "in"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 2);
  EXPECT_TRUE(result.error().to_stderr);
  EXPECT_EQ(result.error().text,
            "error: the argument '--output <FILE>' cannot be used with '--inline-editing'\n\n"
            "Usage: kestrov sign [OPTIONS] <FILE>...\n\n"
            "For more information, try '--help'.\n");
}

// Holds only what differs between refusals; the test adds the "error: " prefix and the closing
// hint that they share.
struct RefusedCase {
  std::vector<std::string> arguments;
  std::string problem;  // the text after "error: "
  std::string usage;    // the usage line of the command
};

class RefusedCommandLine : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, IsAUsageError) {
  const auto result = parse(GetParam().arguments);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 2);
  // Rebuilds the full message, so blank lines and the final newline are checked as well: problem,
  // empty line, usage, empty line, hint.
  EXPECT_EQ(result.error().text, "error: " + GetParam().problem + "\n\n" + GetParam().usage +
                                     "\n\nFor more information, try '--help'.\n");
}

// The rows mark the borders of accepted lines. "sign a b" fails where "sign -i a b c" passes, and
// --print clashes with --format json but is accepted with the default text format. An empty
// "--format=" counts as no value at all, whereas "xml" is a value outside the list, so the two get
// different messages.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCommandLine,
    testing::Values(
        RefusedCase{{"sign", "a", "b"},
                    "several <FILE>s can only be signed in place, with '--inline-editing'",
                    "Usage: kestrov sign [OPTIONS] <FILE>..."},
        RefusedCase{{"verify", "--format", "xml", "a"},
                    "invalid value 'xml' for '--format <FORMAT>'\n  [possible values: text, json]",
                    "Usage: kestrov verify [OPTIONS] [FILE]..."},
        RefusedCase{{"check", "--format="},
                    "a value is required for '--format <FORMAT>' but none was supplied",
                    "Usage: kestrov check [OPTIONS] [FILE]..."},
        RefusedCase{{"verify", "--print", "--format", "json", "a"},
                    "the argument '--print' cannot be used with '--format json'",
                    "Usage: kestrov verify [OPTIONS] [FILE]..."}));

// What the run finds missing once it has read the configuration is reported in the same shape,
// for the command the run chose.
TEST(CommandLine, LateUsageErrorNamesTheCommandChosen) {
  // Neither a file nor a key is given, yet the parse succeeds, because both may still come from
  // the configuration.
  const auto args = parse({"-c", "c.yaml", "check", "--verify"});
  ASSERT_TRUE(args);
  // Takes the parsed Args to find the command whose usage line belongs in the message; here that
  // is check, and the problem text is passed in by the caller.
  const ParseExit exit = late_usage_error("kestrov", *args, "no <FILE>");
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.to_stderr);
  EXPECT_EQ(exit.text,
            "error: no <FILE>\n\nUsage: kestrov check [OPTIONS] [FILE]...\n\n"
            "For more information, try '--help'.\n");
}

// The default configuration is only carried: a working directory that is gone fails the runs
// that need the default, not the parse.
TEST(CommandLine, CarriesTheDefaultConfigUnread) {
  // Stands for the error a caller has in hand when it could not work out the default path.
  const Message gone = error_message("Failed to determine the current directory: gone");
  const std::vector<std::string> template_run = {"template"};
  // The unusable default does not fail the parse, even though no -c is given and the default would
  // be needed.
  const auto args = parse_args("kestrov", template_run, std::unexpected(gone));
  ASSERT_TRUE(args);
  // The error comes out only when path() is asked, and it is the same message that went in.
  EXPECT_EQ(args->config_file.path(), std::unexpected(gone));

  const std::vector<std::string> given_run = {"-c", "c.yaml", "template"};
  // A file given with -c wins before the default is looked at, so path() succeeds although the
  // default is an error.
  EXPECT_EQ(parse_args("kestrov", given_run, std::unexpected(gone))->config_file.path(), "c.yaml");
}

// An empty command line is a usage error that shows help instead of an "error:" line. Comparing
// with the output of -h keeps the two texts equal without spelling the help out here.
TEST(CommandLine, NoArgumentsShowsShortHelpOnStderr) {
  auto result = parse({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 2);
  EXPECT_TRUE(result.error().to_stderr);
  EXPECT_EQ(result.error().text, parse({"-h"}).error().text);
}

}  // namespace
}  // namespace kestrov
