/*
 * Tests the table-driven parser through a small made-up program. Tool builds a CommandDef whose
 * actions write back into the Tool, parse() hands it to parse_command_line, and the tests then
 * read the Tool's fields or the returned ParseExit. No value returned means the line was accepted.
 * Nothing resets the fields between parses, so each test and each table case starts with a new
 * Tool.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrov {
namespace {

// A small program of the engine's own, apart from kestrov's table: `tool [-v] run [-n N] [-x]
// [-y] ITEM...` and `tool help [COMMAND]...`, where -n has a default and refuses anything but
// digits, -x and -y exclude each other, and more than three items are refused by the command's
// check.
struct Tool {
  bool verbose = false;
  bool ran = false;
  std::string number;
  std::vector<std::string> calls;  // every action in the order taken
  std::vector<std::string> items;

  // The actions capture this, so the definition must not outlive the Tool or be used after the
  // Tool has moved. parse() builds it anew for each call and meets both conditions.
  CommandDef definition() {
    // The actions below copy this helper, because as a local variable it is gone by the time they
    // run.
    const auto record = [this](std::string what) { calls.push_back(std::move(what)); };
    CommandDef run{
        .name = "run",
        .about = "Run it",
        .options =
            {
                {.short_name = 'n',
                 .long_name = "number",
                 .value_name = "N",
                 .default_value = "7",
                 .help = "A number",
                 .action = TakeValue([this, record](std::string value) -> Refusal {
                   if (value.find_first_not_of("0123456789") != std::string::npos) {
                     // The parser appends this to its own sentence, hence the leading colon:
                     // "invalid value '1e3' for '--number <N>': digits only".
                     return ": digits only";
                   }
                   // Runs for the default as well, so "n=7" is recorded even when -n is never
                   // typed.
                   record("n=" + value);
                   number = value;
                   return std::nullopt;
                 })},
                {.short_name = 'x',
                 .long_name = "ex",
                 .help = "X",
                 .conflicts_with = "why",
                 .action = SetFlag([record] { record("x"); })},
                {.short_name = 'y', .long_name = "why", .help = "Y", .action = SetFlag([record] {
                                                                       // Only -x declares the conflict, yet it holds in
                                                                       // either order.
                                                                       record("y");
                                                                     })},
            },
        .positionals = {{"ITEM", "Items", true, true,
                         [this](std::string item) -> Refusal {
                           // Called once for each item, so repeated items collect in the order
                           // typed.
                           items.push_back(std::move(item));
                           return std::nullopt;
                         }}},
        .chosen = [this] { ran = true; },
        .check = [this]() -> Refusal {
          // Counts what the item action has gathered: a, b, c and d make four and are refused.
          // Unlike a refusal by an option's action, this text becomes the whole problem.
          if (items.size() > 3) return "too many items";
          return std::nullopt;
        },
    };
    return {
        .name = "tool",
        .about = "A tool",
        .options = {{.short_name = 'v',
                     .long_name = "verbose",
                     .help = "Say more",
                     .action = SetFlag([this] { verbose = true; })}},
        .subcommands = {std::move(run),
                        {.name = "help",
                         .positionals = {{"COMMAND", "", false, true}},
                         .is_help = true}},
        .version = "2.0",
    };
  }

  std::optional<ParseExit> parse(std::vector<std::string> arguments) {
    return parse_command_line("tool", definition(), arguments);
  }
};

TEST(Parser, ActionsWriteWhereTheTablePointsThem) {
  Tool tool;
  // "-xn12" is the flag -x followed by -n with the value 12, and "--" turns "-b" into an item.
  ASSERT_EQ(tool.parse({"-v", "run", "-xn12", "a", "--", "-b"}), std::nullopt);
  EXPECT_TRUE(tool.verbose);
  EXPECT_TRUE(tool.ran);
  // The default is taken first, then what was given replaces it without counting as a repetition.
  EXPECT_EQ(tool.calls, (std::vector<std::string>{"n=7", "x", "n=12"}));
  EXPECT_EQ(tool.number, "12");
  EXPECT_EQ(tool.items, (std::vector<std::string>{"a", "-b"}));
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string problem;
};

// GoogleTest finds this by argument-dependent lookup and shows the arguments of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << testing::PrintToString(c.arguments); }

class ParserUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ParserUsage, RefusesWithTheProblemAndTheUsageOfTheCommand) {
  Tool tool;
  const auto exit = tool.parse(GetParam().arguments);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_TRUE(exit->to_stderr);
  // The usage line is fixed to that of run, so each case has to start with "run".
  EXPECT_EQ(exit->text, "error: " + GetParam().problem +
                            "\n\nUsage: tool run [OPTIONS] <ITEM>...\n\n" +
                            "For more information, try '--help'.\n");
}

// "-y -x" is reported as --ex against --why: the option that declares the conflict comes first,
// not the one typed first. "-V" is unknown after "run" because the version belongs to the
// top-level command.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserUsage,
    testing::Values(
        // A refusal of the action follows the value and the option as typed.
        UsageCase{{"run", "--number=1e3", "a"},
                  "invalid value '1e3' for '--number <N>': digits only"},
        UsageCase{{"run", "-y", "-x", "a"}, "the argument '--ex' cannot be used with '--why'"},
        UsageCase{{"run", "-n", "1", "-n2", "a"},
                  "the argument '--number <N>' cannot be used multiple times"},
        // A value that looks like an option is not taken as one.
        UsageCase{{"run", "-n", "-x", "a"},
                  "a value is required for '--number <N>' but none was supplied"},
        UsageCase{{"run", "-x"},
                  "the following required arguments were not provided:\n  <ITEM>..."},
        UsageCase{{"run", "a", "b", "c", "d"}, "too many items"},
        UsageCase{{"run", "-V"}, "unexpected argument '-V' found"}));

TEST(Parser, HelpAndVersionDecideAtOnce) {
  Tool tool;
  // The parse ends at -V, before "run" is reached, so the command's chosen action never fires and
  // no missing ITEM is reported.
  const auto version = tool.parse({"-V", "run"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, "tool 2.0\n");
  EXPECT_FALSE(tool.ran);

  // A temporary Tool is enough, as only the returned text is looked at.
  const auto help = Tool().parse({"help", "run"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->status, 0);
  // This is the long layout, with each description on a line below its option; the help option's
  // own text points to -h for the summary.
  EXPECT_EQ(
      help->text,
      "Run it\n\nUsage: tool run [OPTIONS] <ITEM>...\n\nArguments:\n  <ITEM>...\n          "
      "Items\n\n"
      "Options:\n  -n, --number <N>\n          A number [default: 7]\n\n  -x, --ex\n          X\n\n"
      "  -y, --why\n          Y\n\n  -h, --help\n          Print help (see a summary with '-h')\n");
}

}  // namespace
}  // namespace kestrov
