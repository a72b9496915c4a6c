/*
 * Walks the process arguments from left to right, calling the actions of a command tree as they
 * match, and returns either nothing or the text, stream and status to end with. Nested commands
 * share one read position: parse_command hands a subcommand's name to subcommand, which calls
 * parse_command again with a longer Path. Long and short options both end in take, and
 * check_constraints judges a command's arguments together once they are used up, except for the
 * help command. The first ParseExit passes straight back up and ends the walk. Help and usage
 * errors are drawn from the Path, which runs from the top command to the one concerned.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "text/display.hpp"

namespace kestrov {
namespace {

// The command chain from the top level to the command being parsed, for usage lines.
using Path = std::vector<const CommandDef*>;

// -h and -V belong to the engine: the table never lists them, and they act before anything else.
const OptionDef HELP_OPTION{.short_name = 'h', .long_name = "help", .help = "Print help"};
// Both built-in options keep the default action, an empty SetFlag, so is_flag() is true for them.
// That function must not be called; take recognises the two by address and returns before it
// reaches any action.
const OptionDef VERSION_OPTION{.short_name = 'V', .long_name = "version", .help = "Print version"};

// --- Help and usage lines ----------------------------------------------------------------------

// "--name", and " <VALUE>" for an option that takes one.
std::string option_as_typed(const OptionDef& option) {
  std::string shown = "--" + std::string(option.long_name);
  if (!option.is_flag()) shown += " <" + std::string(option.value_name) + ">";
  return shown;
}

// The loop starts at 1 because `program` already stands for the top command. For program "p" and a
// subcommand "run" with an optional, repeated positional FILE, the line is "Usage: p run [OPTIONS]
// [FILE]...".
std::string usage_line(std::string_view program, const Path& path) {
  std::string line = "Usage: " + std::string(program);
  for (std::size_t i = 1; i < path.size(); ++i) line += " " + std::string(path[i]->name);
  const CommandDef& cmd = *path.back();
  line += " [OPTIONS]";
  for (const auto& positional : cmd.positionals) {
    const std::string name = "<" + std::string(positional.value_name) + ">";
    line += " " + (positional.required ? name : "[" + std::string(positional.value_name) + "]");
    if (positional.repeated) line += "...";
  }
  if (!cmd.subcommands.empty()) line += " <COMMAND>";
  return line;
}

ParseExit usage_error_at(std::string_view program, const Path& path, std::string_view problem) {
  return ParseExit{"error: " + std::string(problem) + "\n\n" + usage_line(program, path) +
                       "\n\nFor more information, try '--help'.\n",
                   true, 2};
}

// Adds the built-in options to a copy of the command's own, for the help only. VERSION_OPTION is
// listed under the same condition by which find_option accepts it, so the two must change
// together. The hints that point from one form of the help to the other appear only for a command
// with a long_about, options or positionals.
std::vector<OptionDef> visible_options(const CommandDef& cmd) {
  std::vector<OptionDef> options = cmd.options;
  OptionDef help = HELP_OPTION;
  const bool differs = !cmd.long_about.empty() || !cmd.options.empty() || !cmd.positionals.empty();
  if (differs) {
    help.help = "Print help (see more with '--help')";
    help.long_help = "Print help (see a summary with '-h')";
  }
  options.push_back(help);
  if (!cmd.version.empty()) options.push_back(VERSION_OPTION);
  return options;
}

std::string option_label(const OptionDef& option) {
  std::string label = "  ";
  // Four blanks take the place of "-x, " when there is no short name, so that the long names line
  // up.
  label += option.short_name != 0 ? std::string("-") + option.short_name + ", " : "    ";
  label += option_as_typed(option);
  return label;
}

std::string option_help(const OptionDef& option, bool long_form) {
  std::string text(long_form && !option.long_help.empty() ? option.long_help : option.help);
  if (!option.is_flag() && !option.default_value.empty()) {
    text += " [default: " + option.default_value + "]";
  }
  return text;
}

// Rows of two columns, the second aligned two spaces past the widest first column. Trailing
// blanks are dropped so that an empty description leaves a clean line.
std::string two_columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    std::string line = left;
    // The subtraction cannot wrap, as width is the largest left size. With left sides of 8 and 12
    // bytes, the first row gets 12 - 8 + 2 = 6 blanks and the second gets 2. Sizes are in bytes,
    // so a left side beyond ASCII may not line up.
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
  return out;
}

std::string help_text(std::string_view program, const Path& path, bool long_form) {
  const CommandDef& cmd = *path.back();
  std::string out;
  const std::string_view about = long_form && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) {
    out += about;
    if (about.back() != '\n') out += "\n";
    out += "\n";
  }
  out += usage_line(program, path) + "\n";

  if (!cmd.subcommands.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& sub : cmd.subcommands) {
      rows.emplace_back("  " + std::string(sub.name), std::string(sub.about));
    }
    out += "\nCommands:\n" + two_columns(rows);
  }
  if (!cmd.positionals.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& positional : cmd.positionals) {
      std::string name = positional.required ? "<" + std::string(positional.value_name) + ">"
                                             : "[" + std::string(positional.value_name) + "]";
      if (positional.repeated) name += "...";
      rows.emplace_back("  " + name, std::string(positional.help));
    }
    out += "\nArguments:\n";
    if (long_form) {
      for (const auto& [left, right] : rows) out += left + "\n          " + right + "\n\n";
      // Each entry ends in a blank line, and the options section opens with one of its own, so the
      // last is dropped. There is at least one row here, so `out` does end in that newline.
      out.pop_back();
    } else {
      out += two_columns(rows);
    }
  }
  out += "\nOptions:\n";
  const auto options = visible_options(cmd);
  if (long_form) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (i > 0) out += "\n";
      out += option_label(options[i]) + "\n          " + option_help(options[i], true) + "\n";
    }
  } else {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& option : options) {
      rows.emplace_back(option_label(option), option_help(option, false));
    }
    out += two_columns(rows);
  }
  return out;
}

// --- Matching ----------------------------------------------------------------------------------

// What one command has been given so far, for the checks that follow its arguments.
struct Given {
  // Filled by take only once an option is accepted, and never from a default value, so a default
  // neither counts as a repetition nor meets or breaks a constraint.
  std::vector<std::string_view> options{};   // long names
  std::vector<bool> positionals{};           // by index in the command's positionals
  std::vector<std::string> command_names{};  // the `help` subcommand's arguments
  bool subcommand = false;

  bool has(std::string_view long_name) const {
    return std::ranges::find(options, long_name) != options.end();
  }
};

// Holds a view, a reference and a span, not copies, so the caller's program name, table and
// arguments must outlive it. The read position only moves forward, so one object serves one run.
class Parser {
 public:
  Parser(std::string_view program, const CommandDef& top, std::span<const std::string> arguments)
      : program_(program), top_(top), args_(arguments) {}

  std::optional<ParseExit> run() { return parse_command({&top_}); }

 private:
  ParseExit usage_error(const Path& path, const std::string& problem) const {
    return usage_error_at(program_, path, problem);
  }

  ParseExit help(const Path& path, bool long_form) const {
    return ParseExit{help_text(program_, path, long_form), false, 0};
  }

  // The arguments of the command at the end of `path`, up to the end or to a subcommand's
  // name, which then takes the rest.
  std::optional<ParseExit> parse_command(const Path& path) {
    const CommandDef& cmd = *path.back();
    Given given{.positionals = std::vector<bool>(cmd.positionals.size())};
    // Defaults go through the same actions as given values and come first, so that a value on the
    // command line is taken after them. A refusal of a default is dropped without a message.
    for (const auto& option : cmd.options) {
      if (const auto* take = std::get_if<TakeValue>(&option.action);
          take != nullptr && !option.default_value.empty()) {
        (void)(*take)(option.default_value);
      }
    }

    std::size_t positional_index = 0;
    // Local to this command: after "--" a subcommand's name is still matched as one, and that
    // subcommand reads its own options again. A second "--" is an ordinary positional.
    bool only_positionals = false;
    while (pos_ < args_.size()) {
      // The position moves on before the argument is handled, so next_value sees the one that
      // follows.
      const std::string& arg = args_[pos_++];
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && arg.size() > 2 && arg.starts_with("--")) {
        if (auto exit = long_option(path, given, arg)) return exit;
        continue;
      }
      // A lone "-" is too short for this test and is treated as a positional.
      if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
        if (auto exit = short_options(path, given, arg)) return exit;
        continue;
      }

      // A positional argument: the subcommand name, or a value of this command.
      if (!cmd.subcommands.empty()) {
        if (auto exit = subcommand(path, arg)) return exit;
        given.subcommand = true;
        // The nested parse has used up the arguments, so only this command's own constraints are
        // left. They are therefore checked after those of the subcommand.
        break;
      }
      if (positional_index >= cmd.positionals.size()) {
        return usage_error(path, "unexpected argument '" + text::display_line(arg) + "' found");
      }
      const PositionalDef& positional = cmd.positionals[positional_index];
      if (arg.empty()) {
        return usage_error(path, "a value is required for '<" + std::string(positional.value_name) +
                                     ">' but none was supplied");
      }
      given.positionals[positional_index] = true;
      // The names given to the help command are only collected; its positional's `take` is not
      // called. The table must still give that command a positional, or the test above refuses
      // every name.
      if (cmd.is_help) {
        given.command_names.push_back(arg);
      } else if (auto refusal = positional.take(arg)) {
        // A positional's refusal is the whole problem text, whereas take puts an option's refusal
        // after "invalid value ...".
        return usage_error(path, *refusal);
      }
      // A repeated positional keeps the index where it is and receives all further values, so one
      // placed after it in the table would never be reached.
      if (!positional.repeated) ++positional_index;
    }

    if (cmd.is_help) return describe_commands(path, given.command_names);
    return check_constraints(path, given);
  }

  // `--name`, `--name=value` or `--name value`.
  std::optional<ParseExit> long_option(const Path& path, Given& given, const std::string& arg) {
    const auto eq = arg.find('=');
    // The argument starts with "--", so eq is at least 2. For "--jobs=4", eq is 6, the name is the
    // 4 characters from index 2, "jobs", and the value is "4".
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionDef* option = find_option(*path.back(), &OptionDef::long_name, name);
    if (option == nullptr) {
      return usage_error(
          path, "unexpected argument '" + text::display_line(arg.substr(0, eq)) + "' found");
    }
    std::optional<std::string> value;
    // "--name=" yields an empty value rather than none, so that take refuses it for a flag as
    // well, and the next argument is not used in its place.
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (!option->is_flag()) {
      value = next_value();
    }
    return take(path, given, *option, std::move(value), true);
  }

  // A cluster of short options (`-dc file`, `-dcfile`, `-c=file`): flags up to the first
  // option with a value, which takes the rest of the cluster or the next argument.
  std::optional<ParseExit> short_options(const Path& path, Given& given, const std::string& arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const OptionDef* option = find_option(*path.back(), &OptionDef::short_name, arg[i]);
      if (option == nullptr) {
        return usage_error(path, "unexpected argument '-" +
                                     text::display_line(std::string_view(&arg[i], 1)) + "' found");
      }
      std::optional<std::string> value;
      if (!option->is_flag()) {
        std::string rest = arg.substr(i + 1);
        if (rest.starts_with('=')) rest.erase(0, 1);
        // Anything left in the cluster is the value, even if only "=" is left: "-c=" gives an
        // empty value, which take refuses, and leaves the next argument alone. One "=" is removed,
        // so "-c=file" and "-cfile" both give "file".
        value = i + 1 < arg.size() ? std::optional(rest) : next_value();
        i = arg.size();
      } else if (i + 1 < arg.size() && arg[i + 1] == '=') {
        value = arg.substr(i + 2);
        i = arg.size();
      }
      if (auto exit = take(path, given, *option, std::move(value), false)) return exit;
    }
    return std::nullopt;
  }

  std::optional<ParseExit> subcommand(const Path& path, const std::string& name) {
    const auto& subs = path.back()->subcommands;
    const auto sub = std::ranges::find(subs, name, &CommandDef::name);
    if (sub == subs.end()) {
      return usage_error(path, "unrecognized subcommand '" + text::display_line(name) + "'");
    }
    // Must come before parse_command, which applies the subcommand's defaults first of all:
    // `chosen` can then prepare the place its actions write to.
    if (sub->chosen) sub->chosen();
    Path sub_path = path;
    sub_path.push_back(&*sub);
    return parse_command(sub_path);
  }

  // The command's own options, then the engine's -h and -V.
  template <typename Key>
  static const OptionDef* find_option(const CommandDef& cmd, Key OptionDef::*key,
                                      std::type_identity_t<Key> name) {
    // Key is deduced from the member pointer alone, so a std::string name converts to the
    // string_view of long_name. The pointer returned refers to the table or to the two constants,
    // not to a copy, which the address tests in take rely on.
    const auto found = std::ranges::find(cmd.options, name, key);
    if (found != cmd.options.end()) return &*found;
    if (HELP_OPTION.*key == name) return &HELP_OPTION;
    if (!cmd.version.empty() && VERSION_OPTION.*key == name) return &VERSION_OPTION;
    return nullptr;
  }

  // Takes one occurrence of `option`; help and version decide the parse at once.
  std::optional<ParseExit> take(const Path& path, Given& given, const OptionDef& option,
                                std::optional<std::string> value, bool long_form) {
    // Comes before the checks on value and repetition, so "--help=x" still prints help, and
    // missing positionals do not matter. A mistake earlier on the command line has already been
    // reported by then.
    if (&option == &HELP_OPTION) return help(path, long_form);
    if (&option == &VERSION_OPTION) {
      return ParseExit{
          std::string(path.back()->name) + " " + std::string(path.back()->version) + "\n", false,
          0};
    }
    const std::string shown = option_as_typed(option);
    if (!option.multiple && given.has(option.long_name)) {
      return usage_error(path, "the argument '" + shown + "' cannot be used multiple times");
    }
    if (const auto* set = std::get_if<SetFlag>(&option.action)) {
      if (value) {
        return usage_error(path, "unexpected value '" + text::display_line(*value) + "' for '" +
                                     shown + "' found; no more were expected");
      }
      given.options.push_back(option.long_name);
      (*set)();
      return std::nullopt;
    }
    // Covers both no value at all and an empty one, so an option's TakeValue is never called with
    // an empty string.
    if (!value || value->empty()) {
      return usage_error(path, "a value is required for '" + shown + "' but none was supplied");
    }
    // The refusal is appended directly after the closing quote, so it must bring its own
    // separator.
    if (auto refusal = std::get<TakeValue>(option.action)(*value)) {
      return usage_error(path, "invalid value '" + text::display_line(*value) + "' for '" + shown +
                                   "'" + *refusal);
    }
    given.options.push_back(option.long_name);
    return std::nullopt;
  }

  // A value that stands in the next argument; one that looks like an option is not taken, so
  // that `-c -d` reports the missing value instead of reading a config file named "-d".
  std::optional<std::string> next_value() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& next = args_[pos_];
    // The position stays put, and take then reports the missing value. A value such as "-5" has to
    // be attached, as in "--name=-5"; a lone "-" is taken.
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++pos_;
    return next;
  }

  // What the command's arguments must satisfy together, in this order: its required
  // positionals, the options that need another, those that exclude another, the command's own
  // check, and a subcommand where it has any.
  std::optional<ParseExit> check_constraints(const Path& path, const Given& given) const {
    const CommandDef& cmd = *path.back();
    for (std::size_t i = 0; i < cmd.positionals.size(); ++i) {
      const PositionalDef& positional = cmd.positionals[i];
      if (positional.required && !given.positionals[i]) {
        return usage_error(path, "the following required arguments were not provided:\n  <" +
                                     std::string(positional.value_name) + ">" +
                                     (positional.repeated ? "..." : ""));
      }
    }
    for (const auto& option : cmd.options) {
      if (option.requires_option.empty() || !given.has(option.long_name) ||
          given.has(option.requires_option)) {
        continue;
      }
      // The result is dereferenced untested, so requires_option, like conflicts_with below, must
      // be the long name of an option that find_option knows for this command.
      const auto* other = find_option(cmd, &OptionDef::long_name, option.requires_option);
      return usage_error(path, "the argument '" + option_as_typed(option) +
                                   "' can only be used with '" + option_as_typed(*other) + "'");
    }
    // A conflict declared on one of the two options is enough, whatever their order on the command
    // line; the message names the declaring option first.
    for (const auto& option : cmd.options) {
      if (option.conflicts_with.empty() || !given.has(option.long_name) ||
          !given.has(option.conflicts_with)) {
        continue;
      }
      const auto* other = find_option(cmd, &OptionDef::long_name, option.conflicts_with);
      return usage_error(path, "the argument '" + option_as_typed(option) +
                                   "' cannot be used with '" + option_as_typed(*other) + "'");
    }
    if (cmd.check) {
      if (auto problem = cmd.check()) return usage_error(path, *problem);
    }
    if (!cmd.subcommands.empty() && !given.subcommand) {
      // Tests the whole command line, not this command's share: a bare program call prints the
      // short help on standard error with status 2, while a nested command without its subcommand
      // gets the error below.
      if (args_.empty()) return ParseExit{help_text(program_, path, false), true, 2};
      std::string names;
      for (const auto& sub : cmd.subcommands) {
        names += (names.empty() ? "" : ", ") + std::string(sub.name);
      }
      return usage_error(path, "'" + std::string(program_) +
                                   "' requires a subcommand but one was not provided\n"
                                   "  [subcommands: " +
                                   names + "]");
    }
    return std::nullopt;
  }

  // `help [COMMAND]...`: the long help of the command that the names lead to. `help_path` is
  // the path of the help command itself, where an unknown name is reported.
  ParseExit describe_commands(const Path& help_path, const std::vector<std::string>& names) const {
    // Names are followed from the top command, not from the help command's parent. Without names
    // the loop does nothing and the top command's long help is printed.
    Path path{&top_};
    for (const auto& name : names) {
      const auto& subs = path.back()->subcommands;
      const auto sub = std::ranges::find(subs, name, &CommandDef::name);
      if (sub == subs.end()) {
        return usage_error(help_path, "unrecognized subcommand '" + text::display_line(name) + "'");
      }
      path.push_back(&*sub);
    }
    return help(path, true);
  }

  std::string_view program_;
  const CommandDef& top_;
  std::span<const std::string> args_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ParseExit> parse_command_line(std::string_view program, const CommandDef& top,
                                            std::span<const std::string> arguments) {
  // Actions run while the arguments are being read and are not undone, so after a ParseExit the
  // targets may be partly written.
  return Parser(program, top, arguments).run();
}

ParseExit usage_error(std::string_view program, const CommandDef& top, std::string_view command,
                      std::string_view problem) {
  Path path{&top};
  const auto sub = std::ranges::find(top.subcommands, command, &CommandDef::name);
  // Only direct subcommands of `top` are searched; an unknown name falls back to the top command's
  // usage line.
  if (sub != top.subcommands.end()) path.push_back(&*sub);
  return usage_error_at(program, path, problem);
}

}  // namespace kestrov
