// The command-line engine: matches process arguments against a tree of command definitions,
// hands each value to the definition that takes it, and draws the help and the usage errors
// from the same tree, so that what is accepted and what the help says cannot drift apart. It
// knows nothing of any one program's commands: a definition's actions write wherever the table
// that builds it points them.
//
// Usage errors have one shape: "error: " and the problem, the usage line of the command
// concerned, and a hint to use --help, on standard error with status 2.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrov {

// What the parser prints instead of returning: help, the version or a usage error, with the
// stream it goes to and the status the process ends with.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

// Why a value, or a whole command, is refused; nullopt when it is accepted.
using Refusal = std::optional<std::string>;

// What a flag does when it is given.
using SetFlag = std::function<void()>;

// Takes one value of an option or a positional. A refusal is what follows
// "invalid value 'V' for '--opt <V>'" in the usage error.
using TakeValue = std::function<Refusal(std::string value)>;

struct OptionDef {
  char short_name = 0;
  std::string_view long_name{};
  std::string_view value_name{};  // shown as <VALUE>; unused by a flag
  // Taken before the command's own arguments and shown in the help; never counts as given.
  std::string default_value{};
  std::string help{};
  std::string long_help{};  // shown by --help; `help` when empty
  // The long names of an option that must not be given together with this one, and of one
  // without which this one is refused.
  std::string_view conflicts_with{};
  std::string_view requires_option{};
  bool multiple = false;  // may be given more than once; every value is taken
  std::variant<SetFlag, TakeValue> action{};

  bool is_flag() const { return std::holds_alternative<SetFlag>(action); }
};

struct PositionalDef {
  std::string_view value_name;
  std::string_view help;
  bool required = false;
  bool repeated = false;
  TakeValue take{};
};

struct CommandDef {
  std::string_view name{};
  std::string_view about{};
  std::string_view long_about{};
  std::vector<OptionDef> options{};
  std::vector<PositionalDef> positionals{};
  std::vector<CommandDef> subcommands{};
  std::string_view version{};  // printed after the name by -V, --version; none when empty
  bool is_help = false;        // the `help` subcommand, which names the commands to describe
  // Called when this subcommand is named, before any of its arguments is taken.
  std::function<void()> chosen{};
  // Checked once every argument of the command is taken; a refusal is the problem of a usage
  // error.
  std::function<Refusal()> check{};
};

// Matches `arguments` (without the program name) against `top`, calling the actions of what
// they name. nullopt when the arguments are a valid command line; else what to print instead.
// `program` is the name shown in usage lines. Arguments are taken byte for byte, UTF-8 or not.
std::optional<ParseExit> parse_command_line(std::string_view program, const CommandDef& top,
                                            std::span<const std::string> arguments);

// The usage error of the subcommand `command` of `top`, in the one shape, for a problem that
// only the run itself could find.
ParseExit usage_error(std::string_view program, const CommandDef& top, std::string_view command,
                      std::string_view problem);

}  // namespace kestrov
