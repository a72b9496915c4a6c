// A small table-driven command-line parser. One definition (`top_level`) drives both matching
// and the help text, so the two cannot drift apart. Usage errors follow one shape: the problem,
// the usage line of the command concerned and a hint to use --help.
#include "cli/cli.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "constants.hpp"

namespace kestrov {
namespace {

// Turns the process arguments into an `Args` value, or into the text, stream and exit status of an
// early end. `top_level` builds the command table once; the parser walks the arguments along it,
// calls itself for a subcommand, and records what it finds in nested `Matches` keyed by the ids of
// the table. Help, version and usage errors travel as the error side of `std::expected`, so the
// first one met ends the whole parse. Only after a successful parse does `command` turn the
// matches into one of the typed command structs, and it relies on the checks made before.
struct CommandDef;
struct Matches;

// A check of an option's value; gives what follows "invalid value 'V' for '--opt <V>'" when
// the value is refused.
using ValueCheck = std::optional<std::string> (*)(std::string_view value);

// A check of a whole command's matches after parsing; gives the problem of a usage error.
using CommandCheck = std::optional<std::string> (*)(const Matches& matches);

struct OptionDef {
  // The key under which occurrences are stored in `Matches`; `conflicts_with` and
  // `requires_option` name other options by it, not by their long names.
  std::string_view id{};
  // 0 when the option has only a long form.
  char short_name = 0;
  std::string_view long_name{};
  std::string_view value_name{};  // empty for a flag
  // Only printed in the help. The parser never stores it as a value, so an option left at its
  // default does not count as given and cannot cause a conflict.
  std::string_view default_value{};
  std::string_view help{};
  std::string_view long_help{};  // shown by --help; `help` when empty
  // Id of an option in the same command. Naming it on one side of the pair is enough, since the
  // check looks at whether both were given.
  std::string_view conflicts_with{};
  bool multiple = false;            // may be given more than once; every value is kept
  std::string_view requires_option{};  // only valid together with this option
  ValueCheck check = nullptr;

  bool is_flag() const { return value_name.empty(); }
};

struct PositionalDef {
  std::string_view id;
  std::string_view value_name;
  std::string_view help;
  bool required = false;
  // Takes all the values that remain, so a positional after it in the list would never be reached.
  bool repeated = false;
};

struct CommandDef {
  std::string_view name{};
  std::string_view about{};
  std::string_view long_about{};
  std::vector<OptionDef> options{};
  std::vector<PositionalDef> positionals{};
  std::vector<CommandDef> subcommands{};
  // Makes -V and --version known to this command; elsewhere they are unexpected arguments.
  bool has_version = false;
  bool is_help = false;  // the `help` subcommand, which names the commands to describe
  CommandCheck check = nullptr;
};

// What one command level was given. The keys are views of ids in the static table, so they stay
// valid as long as the program runs; the values are copies of the arguments.
struct Matches {
  std::map<std::string_view, std::vector<std::string>> values;  // options with a value, positionals
  // Holds an entry only for a flag that was given, so being present is what counts, not the mapped
  // value.
  std::map<std::string_view, bool> flags;
  // Points into the static table; null until a subcommand has been parsed, and set together with
  // `sub`.
  const CommandDef* subcommand = nullptr;
  std::unique_ptr<Matches> sub;
};

// Ends with its own line feed, so `help_text` adds only the blank line that follows it.
constexpr std::string_view LONG_ABOUT =
    "This tool is used to validate and sign limit files.\n"
    "A path to a Python file must be given to validate the limit file. It will run it as a "
    "subprocess\n"
    "and pass the limit file content as an argument. The script must return 0 exit code if the "
    "file is valid,\n"
    "and any other exit code along with an error message if the file is invalid. The subprocess "
    "will be\n"
    "run like this:\n"
    "\n"
    "python3 <schema_validator> <limit_file_content>\n"
    "\n"
    "It will use 'python' as fallback.\n"
    "\n"
    "The template generator is the same method, except the Tavrin code will capture the output "
    "of both stdout\n"
    "and stderr as strings. If the template generated successfully, it will use the stdout, if "
    "the script\n"
    "exited with an error, it will use the stderr.\n";

constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";

// `take` recognises this option and the next by their address, not by their id. Lookups must
// therefore return pointers to these objects; a copy would be treated as an ordinary flag.
const OptionDef HELP_OPTION{"help", 'h', "help", "", "", "Print help", "", ""};
const OptionDef VERSION_OPTION{"version", 'V', "version", "", "", "Print version", "", ""};

// Compares the text itself, so "03072" is refused although it is the same number. The problem
// starts with a line feed, which puts the list of values on a line of its own under the error.
std::optional<std::string> check_key_bits(std::string_view value) {
  if (value == "2048" || value == "3072" || value == "4096") return std::nullopt;
  return "\n  [possible values: 2048, 3072, 4096]";
}

// Gives the number only when the whole text is decimal digits and the number lies from 1 to `max`.
// "8x" stops before the end, "0" is too small, "+8" and "-8" do not start with a digit, and a
// number too large for `unsigned` sets the error; all of them give nothing. Leading zeros are
// accepted: "08" is 8.
std::optional<unsigned> whole_number(std::string_view value, unsigned max) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < 1 || number > max) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> check_jobs(std::string_view value) {
  if (whole_number(value, MAX_JOBS)) return std::nullopt;
  return ": a whole number from 1 to " + std::to_string(MAX_JOBS) + " is expected";
}

// Declared ahead because the table stores its address, while the helpers it uses are defined after
// the parser.
std::optional<std::string> check_verify(const Matches& matches);

constexpr std::string_view YES_HELP =
    "Answer the questions that have a safe answer: replace an existing signature, overwrite an "
    "existing output";
constexpr std::string_view NO_INPUT_HELP =
    "Never read from the terminal: a question that --yes does not answer ends the run";

const OptionDef YES_OPTION{.id = "yes", .short_name = 'y', .long_name = "yes", .help = YES_HELP};

// The table is built at the first call and never changes. The parser keeps pointers to its
// commands and options, in `Path` and in `Matches`, which is sound only because they all point
// into this one static object.
const CommandDef& top_level() {
  static const CommandDef def = [] {
    // The shared entries are copied into each command that lists them. In the short form, the last
    // two strings are `long_help` and `conflicts_with`.
    CommandDef sign{
        .name = "sign",
        .options =
            {
                {"output", 'o', "output", "FILE", DEFAULT_OUTPUT,
                 "Where to write the signed file. Can not be used with [inline_editing]", "",
                 "inline_editing"},
                {"inline_editing", 'i', "inline-editing", "", "",
                 "Whether to edit the limit file directly without creating a separate file. Can "
                 "not be used with [output]",
                 "", "output"},
                YES_OPTION,
                {.id = "no_input", .long_name = "no-input", .help = NO_INPUT_HELP},
            },
        .positionals = {{"file", "FILE", "Path to the file to validate and sign", true}},
    };
    CommandDef templ{
        .name = "template",
        .options =
            {
                {"output", 'o', "output", "OUTPUT", DEFAULT_OUTPUT,
                 "Where to write the template limit file", "", ""},
                {"edit", 'e', "edit", "", "", "Whether to edit the template file before saving it",
                 "", ""},
                {"sign", 's', "sign", "", "", "Whether to sign the template limit file", "", ""},
                YES_OPTION,
                {.id = "no_input",
                 .long_name = "no-input",
                 .help = NO_INPUT_HELP,
                 .conflicts_with = "edit"},
            },
    };
    // Used as it is by `verify`, and as the starting point for the `-k` of `check`.
    const OptionDef trusted_key{
        .id = "public_key",
        .short_name = 'k',
        .long_name = "public-key",
        .value_name = "KEY",
        .help = "A public key to trust; give it again for each further key (default: public_keys "
                "of the config file, else the public half of signing_key)",
        .multiple = true,
    };
    const OptionDef quiet{
        .id = "quiet", .short_name = 'q', .long_name = "quiet", .help = "Print no line for a file that passes"};
    CommandDef verify{
        .name = "verify",
        .about = "Check the signatures of signed limit files",
        .options =
            {
                trusted_key,
                quiet,
                {.id = "print",
                 .long_name = "print",
                 .help = "Write the signed content of the one FILE to standard output when its "
                         "signature is good, and nothing there otherwise (its line goes to standard "
                         "error)"},
            },
        .positionals = {{"files", "FILE", "Signed limit files to check", true, true}},
        .check = check_verify,
    };
    // `output` has no default value here, since its default depends on the config file; leaving it
    // out must stay distinguishable from naming a file.
    CommandDef keygen{
        .name = "keygen",
        .about = "Make a new RSA signing key and its public key",
        .options =
            {
                {.id = "bits",
                 .short_name = 'b',
                 .long_name = "bits",
                 .value_name = "BITS",
                 .default_value = "3072",
                 .help = "Size of the key in bits: 2048, 3072 or 4096",
                 .check = check_key_bits},
                {.id = "output",
                 .short_name = 'o',
                 .long_name = "output",
                 .value_name = "FILE",
                 .help = "Where to write the private key (PKCS#8 DER, mode 0600); the public key goes "
                         "to FILE.pub (default: signing_key of the config file, else "
                         "signing-key.der)"},
                {.id = "force",
                 .short_name = 'f',
                 .long_name = "force",
                 .help = "Replace key files that exist already"},
            },
    };
    CommandDef pubkey{
        .name = "pubkey",
        .about = "Print the public key of a signing key",
        .options =
            {
                {.id = "key",
                 .short_name = 'k',
                 .long_name = "key",
                 .value_name = "KEY",
                 .help = "The key to read, private or public (default: signing_key of the config "
                         "file)"},
                {.id = "output",
                 .short_name = 'o',
                 .long_name = "output",
                 .value_name = "FILE",
                 .help = "Write to FILE instead of standard output"},
                {.id = "der", .long_name = "der", .help = "Write DER instead of PEM"},
                {.id = "fingerprint",
                 .long_name = "fingerprint",
                 .help = "Print only the key's fingerprint: sha256: and the SHA-256 of its public key "
                         "(DER) in hex",
                 .conflicts_with = "der"},
            },
    };
    // check's -k is verify's, for --verify only.
    OptionDef checked_key = trusted_key;
    checked_key.help =
        "With --verify: a public key to trust; give it again for each further key (default: "
        "public_keys of the config file, else the public half of signing_key)";
    // Makes `check -k KEY FILE` a usage error unless --verify is given as well.
    checked_key.requires_option = "verify";
    CommandDef check{
        .name = "check",
        .about = "Validate many limit files at once, without asking anything",
        .options =
            {
                {.id = "verify",
                 .long_name = "verify",
                 .help = "Also require each file to be signed by a trusted key, as verify does"},
                checked_key,
                {.id = "jobs",
                 .short_name = 'j',
                 .long_name = "jobs",
                 .value_name = "N",
                 .help = "How many validators to run at once (default: the number of processors)",
                 .check = check_jobs},
                quiet,
            },
        .positionals = {{"files", "FILE", "Limit files to check", true, true}},
    };
    // `help` must stay the last subcommand: `describe_commands` takes it from the end of the list
    // for its usage line.
    CommandDef help{
        .name = "help",
        .about = HELP_ABOUT,
        .positionals = {{"command", "COMMAND", "Print help for the subcommand(s)", false, true}},
        .is_help = true,
    };
    return CommandDef{
        .name = NAME,
        .about = "A CLI tool to validate and sign limit files",
        .long_about = LONG_ABOUT,
        .options =
            {
                {"debug", 'd', "debug", "", "", "Whether to show debug messages", "", ""},
                {"config_file", 'c', "config-file", "CONFIG_FILE", "", "Path to config file", "", ""},
            },
        .subcommands = {std::move(sign), std::move(templ), std::move(verify), std::move(keygen),
                        std::move(pubkey), std::move(check), std::move(help)},
        .has_version = true,
    };
  }();
  return def;
}

// The command chain from the top level to the command being parsed, for usage lines.
using Path = std::vector<const CommandDef*>;

std::string option_spec(const OptionDef& option) {
  std::string shown = "--" + std::string(option.long_name);
  if (!option.is_flag()) shown += " <" + std::string(option.value_name) + ">";
  return shown;
}

// Begins at index 1 because the program name already stands for the top level. For `verify` this
// gives "Usage: PROGRAM verify [OPTIONS] <FILE>...": angle brackets for a required value, square
// ones for an optional one, dots for a repeated one.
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

// The options as the help lists them: those of the command, then help and, where known, version.
// The result holds copies for display only and must not be handed to `take`.
std::vector<OptionDef> visible_options(const CommandDef& cmd) {
  std::vector<OptionDef> options = cmd.options;
  // A copy, so that the changed wording does not reach the shared object.
  OptionDef help = HELP_OPTION;
  // The two help forms differ when there is a longer description or when there are options or
  // arguments, which the long form lays out on separate lines.
  const bool differs = !cmd.long_about.empty() || !cmd.options.empty() || !cmd.positionals.empty();
  if (differs) {
    help.help = "Print help (see more with '--help')";
    help.long_help = "Print help (see a summary with '-h')";
  }
  options.push_back(help);
  if (cmd.has_version) options.push_back(VERSION_OPTION);
  return options;
}

std::string option_label(const OptionDef& option) {
  std::string label = "  ";
  // "-o, " and the four blanks take the same width, so long names line up whether or not a short
  // name exists.
  label += option.short_name != 0 ? std::string("-") + option.short_name + ", " : "    ";
  label += option_spec(option);
  return label;
}

std::string option_help(const OptionDef& option, bool long_form) {
  std::string text(long_form && !option.long_help.empty() ? option.long_help : option.help);
  if (!option.is_flag() && !option.default_value.empty()) {
    text += " [default: " + std::string(option.default_value) + "]";
  }
  return text;
}

// Rows of two columns, the second aligned two spaces past the widest first column. Trailing
// blanks are dropped so that an empty description leaves a clean line.
std::string two_columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The width is the largest first column, so the subtraction below cannot wrap around. With first
  // columns of 6 and 10 characters, the first row gets 10 - 6 + 2 = 6 blanks and the second gets
  // 2.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    std::string line = left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
  return out;
}

// Describes the last command of `path`; the ones before it only appear in the usage line. The long
// form puts each description on an indented line under its name, except in the command list, which
// keeps two columns in both forms.
std::string help_text(std::string_view program, const Path& path, bool long_form) {
  const CommandDef& cmd = *path.back();
  std::string out;
  const std::string_view about = long_form && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  // A command without a description starts directly with its usage line.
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
      // Each argument ends with a blank line, and the options heading brings its own, so one line
      // feed is taken off to leave a single blank line between them. There is at least one row
      // here.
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
    for (const auto& option : options) rows.emplace_back(option_label(option), option_help(option, false));
    out += two_columns(rows);
  }
  return out;
}

// Good for one run: `pos_` only moves forward and is not reset. The program name and the arguments
// are not copied, so both must outlive the parser.
class Parser {
 public:
  Parser(std::string_view program, std::span<const std::string> arguments)
      : program_(program), args_(arguments) {}

  // Matches the arguments to the end; a ParseExit when help, version or an error decides.
  std::expected<Matches, ParseExit> run() {
    Path path{&top_level()};
    return parse_command(path);
  }

 private:
  // Goes to standard error with status 2, whereas requested help and version go to standard output
  // with status 0.
  ParseExit usage_error(const Path& path, const std::string& problem) const {
    return ParseExit{"error: " + problem + "\n\n" + usage_line(program_, path) +
                         "\n\nFor more information, try '--help'.\n",
                     true, 2};
  }

  ParseExit help(const Path& path, bool long_form) const {
    return ParseExit{help_text(program_, path, long_form), false, 0};
  }

  // Names must match in full; an abbreviation such as `--out` is not found. The command's own
  // options come first, then help, which every command has.
  const OptionDef* find_long(const CommandDef& cmd, std::string_view name) const {
    for (const auto& option : cmd.options) {
      if (option.long_name == name) return &option;
    }
    if (name == "help") return &HELP_OPTION;
    if (cmd.has_version && name == "version") return &VERSION_OPTION;
    return nullptr;
  }

  const OptionDef* find_short(const CommandDef& cmd, char name) const {
    for (const auto& option : cmd.options) {
      if (option.short_name == name) return &option;
    }
    if (name == 'h') return &HELP_OPTION;
    if (cmd.has_version && name == 'V') return &VERSION_OPTION;
    return nullptr;
  }

  // Records one occurrence of `option`; help and version decide the parse at once.
  std::optional<ParseExit> take(const Path& path, Matches& matches, const OptionDef& option,
                                std::optional<std::string> value, bool long_form) {
    // Comes before the checks for repetition and values, so a help request cannot fail on them.
    // Arguments after it are never looked at, while a mistake before it has already ended the
    // parse. `long_form` tells --help from -h.
    if (&option == &HELP_OPTION) return help(path, long_form);
    if (&option == &VERSION_OPTION) {
      return ParseExit{std::string(NAME) + " " + std::string(VERSION) + "\n", false, 0};
    }
    const std::string shown = option_spec(option);
    // Flags are covered too: `-q -q` is refused just like a second `--output`.
    if (!option.multiple && (matches.values.contains(option.id) || matches.flags.contains(option.id))) {
      return usage_error(path, "the argument '" + shown + "' cannot be used multiple times");
    }
    if (option.is_flag()) {
      // Catches `--quiet=yes` and `-q=yes`, and also `--quiet=`, where the value is present but
      // empty.
      if (value) {
        return usage_error(path, "unexpected value '" + *value + "' for '" + shown +
                                     "' found; no more were expected");
      }
      matches.flags[option.id] = true;
      return std::nullopt;
    }
    // An empty value such as `--output=` counts as missing, so a stored option value is never
    // empty.
    if (!value || value->empty()) {
      return usage_error(path, "a value is required for '" + shown + "' but none was supplied");
    }
    // Values are checked before they are stored, so `command` can convert them later without
    // reporting errors.
    if (option.check != nullptr) {
      if (auto problem = option.check(*value)) {
        return usage_error(path, "invalid value '" + *value + "' for '" + shown + "'" + *problem);
      }
    }
    matches.values[option.id].push_back(std::move(*value));
    return std::nullopt;
  }

  // A value that stands in the next argument; one that looks like an option is not taken, so
  // that `-c -d` reports the missing value instead of reading a config file named "-d".
  std::optional<std::string> next_value() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& next = args_[pos_];
    // A lone "-" is taken as a value. A value that really starts with a dash must be attached, as
    // in `--output=-x` or `-o-x`.
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++pos_;
    return next;
  }

  // Parses one command level and, through a nested call, everything below it. All levels share
  // `pos_`, so a nested call goes on where its caller stopped. Options belong to the level at
  // which they stand: `-d sign FILE` sets debug, but `sign -d FILE` is an error because `sign` has
  // no such option.
  std::expected<Matches, ParseExit> parse_command(Path& path) {
    const CommandDef& cmd = *path.back();
    Matches matches;
    std::size_t positional_index = 0;
    // Local to this level: a "--" before the subcommand name does not carry over to the
    // subcommand's own arguments.
    bool only_positionals = false;

    while (pos_ < args_.size()) {
      // The position moves on before the argument is handled, so that `next_value` sees the one
      // after it.
      const std::string& arg = args_[pos_++];
      // Only the first "--" is a separator; a second one is an ordinary positional value.
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && arg.size() > 2 && arg.starts_with("--")) {
        const auto eq = arg.find('=');
        // Cuts at the first "=", leaving later ones in the value: for `--output=a=b` it stands at
        // 8, so the name is the 6 characters from 2, "output", and the value is "a=b".
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionDef* option = find_long(cmd, name);
        if (option == nullptr) {
          return std::unexpected(usage_error(path, "unexpected argument '" + arg.substr(0, eq) + "' found"));
        }
        std::optional<std::string> value;
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (!option->is_flag()) {
          value = next_value();
        }
        if (auto exit = take(path, matches, *option, std::move(value), true)) return std::unexpected(*exit);
        continue;
      }
      if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
        // Short options may be bundled. Each flag uses one character, and the first option that
        // needs a value takes the rest of the argument: `-dcFILE` and `-dc=FILE` both set debug
        // and the config file FILE.
        for (std::size_t i = 1; i < arg.size(); ++i) {
          const OptionDef* option = find_short(cmd, arg[i]);
          if (option == nullptr) {
            return std::unexpected(usage_error(path, std::string("unexpected argument '-") + arg[i] + "' found"));
          }
          std::optional<std::string> value;
          if (!option->is_flag()) {
            std::string rest = arg.substr(i + 1);
            if (rest.starts_with('=')) rest.erase(0, 1);
            // Only an option at the very end of the bundle looks to the next argument. With `-o=`
            // the rest is empty but still attached, so it is refused as a missing value and the
            // next argument is left alone.
            value = i + 1 < arg.size() ? std::optional(rest) : next_value();
            i = arg.size();
          } else if (i + 1 < arg.size() && arg[i + 1] == '=') {
            // The text after "=" is passed on so that `take` can refuse it as a value for a flag,
            // instead of the loop reading "=" as an option name.
            value = arg.substr(i + 2);
            i = arg.size();
          }
          if (auto exit = take(path, matches, *option, std::move(value), false)) {
            return std::unexpected(*exit);
          }
        }
        continue;
      }

      // A positional argument: the subcommand name, or a value of this command.
      if (!cmd.subcommands.empty()) {
        const auto sub = std::ranges::find(cmd.subcommands, arg, &CommandDef::name);
        if (sub == cmd.subcommands.end()) {
          return std::unexpected(usage_error(path, "unrecognized subcommand '" + arg + "'"));
        }
        // From here on the path includes the subcommand, so errors found by the nested call show
        // its usage line.
        path.push_back(&*sub);
        auto sub_matches = parse_command(path);
        if (!sub_matches) return sub_matches;
        matches.subcommand = &*sub;
        matches.sub = std::make_unique<Matches>(std::move(*sub_matches));
        // The nested call has read the arguments to the end.
        break;
      }
      // For `sign a b`, "a" moves the index to 1, which equals the number of positionals, so "b"
      // is unexpected. A repeated positional never moves the index.
      if (positional_index >= cmd.positionals.size()) {
        return std::unexpected(usage_error(path, "unexpected argument '" + arg + "' found"));
      }
      const PositionalDef& positional = cmd.positionals[positional_index];
      if (arg.empty()) {
        return std::unexpected(usage_error(path, "a value is required for '<" + std::string(positional.value_name) +
                                                     ">' but none was supplied"));
      }
      matches.values[positional.id].push_back(arg);
      if (!positional.repeated) ++positional_index;
    }

    // Must come before the return of matches: the help command always ends in a ParseExit, so
    // `command` never gets to see it.
    if (cmd.is_help) return describe_commands(matches);

    // The checks across arguments wait until all have been read, so the order on the command line
    // does not matter. Only the first problem is reported.
    for (const auto& positional : cmd.positionals) {
      if (positional.required && !matches.values.contains(positional.id)) {
        return std::unexpected(usage_error(
            path, "the following required arguments were not provided:\n  <" +
                      std::string(positional.value_name) + ">" + (positional.repeated ? "..." : "")));
      }
    }
    for (const auto& option : cmd.options) {
      if (option.requires_option.empty() || !given(matches, option.id) ||
          given(matches, option.requires_option)) {
        continue;
      }
      // Dereferenced without a test below: the id in `requires_option` must belong to an option of
      // this same command. The same holds for `conflicts_with` in the next loop.
      const auto other = std::ranges::find(cmd.options, option.requires_option, &OptionDef::id);
      return std::unexpected(usage_error(path, "the argument '" + option_spec(option) +
                                                   "' can only be used with '" + option_spec(*other) + "'"));
    }
    // The message follows the order of the table, not of the arguments: both `sign -i -o x f` and
    // `sign -o x -i f` name --output first.
    for (const auto& option : cmd.options) {
      if (option.conflicts_with.empty() || !given(matches, option.id) ||
          !given(matches, option.conflicts_with)) {
        continue;
      }
      const auto other = std::ranges::find(cmd.options, option.conflicts_with, &OptionDef::id);
      return std::unexpected(usage_error(path, "the argument '" + option_spec(option) +
                                                   "' cannot be used with '" + option_spec(*other) + "'"));
    }
    // Runs last, so a command's own check can count on the required arguments being there.
    if (cmd.check != nullptr) {
      if (auto problem = cmd.check(matches)) return std::unexpected(usage_error(path, *problem));
    }
    if (!cmd.subcommands.empty() && matches.subcommand == nullptr) {
      // With no arguments at all the short help is shown, but on standard error and with status 2,
      // as nothing was asked for. With options only, such as `-d`, the usage error below names the
      // subcommands instead.
      if (args_.empty()) return std::unexpected(ParseExit{help_text(program_, path, false), true, 2});
      std::string names;
      for (const auto& sub : cmd.subcommands) names += (names.empty() ? "" : ", ") + std::string(sub.name);
      return std::unexpected(usage_error(path, "'" + std::string(program_) +
                                                   "' requires a subcommand but one was not provided\n"
                                                   "  [subcommands: " + names + "]"));
    }
    return matches;
  }

  // Looks in both maps, since flags and values are stored apart.
  static bool given(const Matches& matches, std::string_view id) {
    return matches.values.contains(id) || matches.flags.contains(id);
  }

  // `help [COMMAND]...`: the long help of the command that the names lead to.
  std::expected<Matches, ParseExit> describe_commands(const Matches& matches) const {
    Path path{&top_level()};
    const auto names = matches.values.find("command");
    // Without names the path stays at the top level and the general help is shown. Each name is
    // looked up below the one before it, so `help sign x` fails at "x", as `sign` has no
    // subcommands.
    for (const auto& name : names == matches.values.end() ? std::vector<std::string>{} : names->second) {
      const auto& subs = path.back()->subcommands;
      const auto sub = std::ranges::find(subs, name, &CommandDef::name);
      if (sub == subs.end()) {
        Path help_path{&top_level(), &top_level().subcommands.back()};
        return std::unexpected(usage_error(help_path, "unrecognized subcommand '" + name + "'"));
      }
      path.push_back(&*sub);
    }
    // Help that was asked for still returns on the error side, because there is no command to run.
    return std::unexpected(help(path, true));
  }

  std::string_view program_;
  std::span<const std::string> args_;
  // Index of the next argument not yet read.
  std::size_t pos_ = 0;
};

bool flag(const Matches& matches, std::string_view id) { return matches.flags.contains(id); }

std::vector<std::string> values(const Matches& matches, std::string_view id) {
  const auto it = matches.values.find(id);
  return it == matches.values.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> value(const Matches& matches, std::string_view id) {
  const auto it = matches.values.find(id);
  if (it == matches.values.end()) return std::nullopt;
  // There is at least one element, as an entry is only made by adding a value to it.
  return it->second.back();
}

// The fallback repeats the default that the table prints in the help; the two must be kept equal,
// or the help would promise another value than the one used.
std::string value_or(const Matches& matches, std::string_view id, std::string_view fallback) {
  return value(matches, id).value_or(std::string(fallback));
}

std::optional<std::string> check_verify(const Matches& matches) {
  // Counts the arguments as written, so the same file named twice is refused too.
  if (flag(matches, "print") && values(matches, "files").size() > 1) {
    return "the argument '--print' can only be used with one <FILE>";
  }
  return std::nullopt;
}

Unattended unattended(const Matches& matches) { return {flag(matches, "yes"), flag(matches, "no_input")}; }

// Needs the matches of a successful parse, which guarantees a subcommand and its `sub`. The
// structs are filled by position, so the values must stand in the order of their members.
Commands command(const Matches& matches) {
  const std::string_view name = matches.subcommand->name;
  const Matches& sub = *matches.sub;
  if (name == "sign") {
    return Sign{value_or(sub, "output", DEFAULT_OUTPUT), flag(sub, "inline_editing"), value_or(sub, "file", ""),
                unattended(sub)};
  }
  if (name == "template") {
    return Template{value_or(sub, "output", DEFAULT_OUTPUT), flag(sub, "edit"), flag(sub, "sign"),
                    unattended(sub)};
  }
  if (name == "verify") {
    return Verify{values(sub, "public_key"), flag(sub, "quiet"), flag(sub, "print"), values(sub, "files")};
  }
  if (name == "keygen") {
    // The check in the table has let through only the three listed sizes, all within the maximum
    // of 4096, so the conversion succeeds.
    const auto bits = whole_number(value_or(sub, "bits", "3072"), 4096);
    return Keygen{bits.value_or(DEFAULT_KEY_BITS), value(sub, "output"), flag(sub, "force")};
  }
  if (name == "pubkey") {
    return Pubkey{value(sub, "key"), value(sub, "output"), flag(sub, "der"), flag(sub, "fingerprint")};
  }
  // Whatever is left is `check`. A new subcommand needs its own branch above this point, or it
  // would come back as a `Check`. An absent --jobs stays absent rather than becoming a number
  // here.
  const auto jobs = value(sub, "jobs");
  return Check{flag(sub, "verify"), values(sub, "public_key"),
               jobs ? whole_number(*jobs, MAX_JOBS) : std::nullopt, flag(sub, "quiet"), values(sub, "files")};
}

}  // namespace

std::expected<Args, ParseExit> parse_args(std::string_view program, std::span<const std::string> arguments,
                                          Result<std::string> default_config_file) {
  Parser parser(program, arguments);
  auto matches = parser.run();
  if (!matches) return std::unexpected(std::move(matches.error()));

  Args args;
  args.debug = flag(*matches, "debug");
  // The default is passed on beside the option's value without being examined here, so the choice
  // between them is left to the user of `Args`.
  args.config_file = {value(*matches, "config_file"), std::move(default_config_file)};
  args.command = command(*matches);
  return args;
}

}  // namespace kestrov
