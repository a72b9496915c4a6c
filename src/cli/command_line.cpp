/*
 * Turns process arguments into a filled `Args`. `command_line` builds a table of commands whose
 * options carry closures bound to one `Args`; `parse_command_line` works from that table, and the
 * closures write values straight into the struct, so the table itself holds no results. A
 * command's `start` closure has to run before those of its options, since they reach their fields
 * through the active alternative of `args.command`. The `Args` must outlive the table and stay in
 * place while closures can run. Converters and rules answer bad input with a reason, and
 * `late_usage_error` builds the table again to report a problem against an `Args` that is already
 * filled.
 */
#include "cli/command_line.hpp"

#include <charconv>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "constants.hpp"
#include "crypto/encrypted_key.hpp"
#include "crypto/rsa_keygen.hpp"

namespace kestrov {
namespace {

// Adjacent literals join with nothing between them, so each line break of the text is an explicit
// \n and each piece that wraps in mid-sentence ends in a space. Keep both when rewording.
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

// Starts in lower case and without an article because it is only the tail of a sentence: verify
// puts "A " before it, and check puts "With --verify: a ".
constexpr std::string_view TRUSTED_KEY_HELP =
    "public key to trust; give it again for each further key (default: public_keys of the "
    "config file, else the public half of signing_key)";

// --- Writing into the command's struct ---------------------------------------------------------

// The struct that the options of `Command` fill: Args itself for the top level, else the
// alternative of `args.command` that the command's name put there.
template <typename Command>
Command& command_in(Args& args) {
  // Decided at compile time: for `Args` there is no alternative to look up, and `std::get<Args>`
  // on the variant would not build.
  if constexpr (std::is_same_v<Command, Args>) {
    return args;
  } else {
    // Throws `std::bad_variant_access` if another command is active, so the closure from `start`
    // has to have run first. For example, -j can reach `Check::jobs` only once `args.command`
    // holds a `Check`.
    return std::get<Command>(args.command);
  }
}

// The field's type picks the overload: a text or optional text is replaced, so a later value wins,
// while a list grows by one and keeps the order given. An optional left empty still tells "not
// given" from an empty text.
void store(std::string& field, std::string value) { field = std::move(value); }
void store(std::optional<std::string>& field, std::string value) { field = std::move(value); }
void store(std::vector<std::string>& field, std::string value) {
  field.push_back(std::move(value));
}

// The actions of the options of `Command`. A field is a member pointer, or a function that
// gives the member where it is nested.
template <typename Command>
class Into {
 public:
  // Keeps a reference, not a copy. The closures made below write through it, so the `Args` passed
  // here must not be moved or destroyed before the last of them has run.
  explicit Into(Args& args) : args_(args) {}

  // Makes `Command` the command of the run, with its fields at their defaults.
  std::function<void()> start() const {
    // The capture binds to the `Args` itself rather than to `this`. The `Into` objects are locals
    // of the functions that build the commands and are gone when the table is used, so capturing
    // `this` would dangle. Running this closure again would discard whatever the command's options
    // had stored.
    return [&args = args_] { args.command = Command{}; };
  }

  // `field` may be a member pointer such as `&Sign::inline_editing` or a callable that returns a
  // reference, as `yes` passes; `std::invoke` treats both alike and yields something assignable.
  template <typename Field>
  SetFlag flag(Field field) const {
    return [&args = args_, field] { std::invoke(field, command_in<Command>(args)) = true; };
  }

  // Sets a text field, or adds to a list of texts.
  template <typename Field>
  TakeValue text(Field field) const {
    // The command's struct is looked up when the value arrives, not when the table is built,
    // because at build time `args.command` does not hold this command yet. An empty `Refusal`
    // means the value was accepted.
    return [&args = args_, field](std::string value) -> Refusal {
      store(std::invoke(field, command_in<Command>(args)), std::move(value));
      return std::nullopt;
    };
  }

  // Sets the field to what `convert` makes of the value, or refuses the value with its reason.
  template <typename Field, typename Convert>
  TakeValue converted(Field field, Convert convert) const {
    // `convert` returns an expected value whose error is the text of the refusal. The field is
    // touched only on success, so a refused value leaves it as it was.
    return [&args = args_, field, convert](const std::string& value) -> Refusal {
      auto converted_value = convert(value);
      if (!converted_value) return converted_value.error();
      std::invoke(field, command_in<Command>(args)) = *converted_value;
      return std::nullopt;
    };
  }

  // A rule over the command's fields once all its arguments are in.
  std::function<Refusal()> check(Refusal (*rule)(const Command&)) const {
    // `rule` is a plain function pointer, copied into the closure, and reads the fields as they
    // stand when the closure is called. Called before the arguments are stored, it would judge
    // only the defaults.
    return [&args = args_, rule] { return rule(command_in<Command>(args)); };
  }

 private:
  Args& args_;
};

// -c: the configuration file named on the command line.
std::optional<std::string>& given_config_file(Args& args) { return args.config_file.given; }

// The sizes that keygen makes, "2048, 3072" with `last` before the final one.
std::string key_sizes(std::string_view last) {
  // The help of --bits and the refusal in `read_key_bits` both come from this one list, so a size
  // added to it shows up in both and is accepted as well.
  const auto& sizes = crypto::GENERATED_KEY_BITS;
  std::string out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The separator goes before every size but the first, and `last` replaces the comma only
    // before the final one. Sizes 2048, 3072 and 4096 with " or " would give "2048, 3072 or 4096";
    // a single size gets no separator at all.
    if (i > 0) out += i + 1 == sizes.size() ? last : ", ";
    out += std::to_string(sizes[i]);
  }
  return out;
}

// --bits: one of the sizes written exactly as the help lists it ("03072" is refused).
std::expected<unsigned, std::string> read_key_bits(std::string_view value) {
  for (const std::size_t bits : crypto::GENERATED_KEY_BITS) {
    // Comparing text rather than parsed numbers is what keeps out other spellings of a listed
    // size, such as a leading zero, a plus sign or a trailing space.
    if (value == std::to_string(bits)) return static_cast<unsigned>(bits);
  }
  // The reason brings its own lead-in, a line break here and a colon in `read_jobs`, so it reads
  // as the continuation of a message rather than as a sentence of its own.
  return std::unexpected("\n  [possible values: " + key_sizes(", ") + "]");
}

// Unlike --bits this parses a number, so "04" is accepted as 4.
std::expected<unsigned, std::string> read_jobs(std::string_view value) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // `from_chars` stops at the first character that is not a digit, so "4x" yields 4 with `end`
  // short of the value's end; the second test refuses it. The first test catches an empty value,
  // "-1", "+4" and numbers too large for `unsigned`, and the last two keep 0 and anything above
  // `MAX_JOBS` out.
  if (error != std::errc() || end != value.data() + value.size() || number < 1 ||
      number > MAX_JOBS) {
    return std::unexpected(": a whole number from 1 to " + std::to_string(MAX_JOBS) +
                           " is expected");
  }
  return number;
}

// --format: the words the help lists.
std::expected<ReportFormat, std::string> read_format(std::string_view value) {
  // The match is exact and case-sensitive: "JSON" is refused. A new format needs a line here, its
  // word in the refusal below and a mention in the help of `report_format`.
  if (value == "text") return ReportFormat::text;
  if (value == "json") return ReportFormat::json;
  return std::unexpected("\n  [possible values: text, json]");
}

// Covers what the option table does not express: a limit on the number of files, and a conflict
// with one value of --format rather than with the option itself. Runs on the finished struct, so
// the order of the arguments does not matter.
Refusal check_verify(const Verify& verify) {
  // No FILE at all passes this rule, since the files may then come from the config file and their
  // number is not known here.
  if (verify.print && verify.files.size() > 1) {
    return "the argument '--print' can only be used with one <FILE>";
  }
  if (verify.print && verify.format == ReportFormat::json) {
    return "the argument '--print' cannot be used with '--format json'";
  }
  return std::nullopt;
}

// --output names a single destination, so two files without --inline-editing would have nowhere
// separate to go. One file passes either way.
Refusal check_sign(const Sign& sign) {
  if (sign.files.size() > 1 && !sign.inline_editing) {
    return "several <FILE>s can only be signed in place, with '--inline-editing'";
  }
  return std::nullopt;
}

// --- The commands ------------------------------------------------------------------------------

// -y and --no-input of the commands that may ask questions (sign, template).
template <typename Command>
OptionDef yes(const Into<Command>& into) {
  // The lambda is needed because one member pointer cannot reach through `unattended` to the field
  // inside it. Its `-> bool&` matters: without it the lambda would return a copy, and `flag` could
  // not assign to it.
  return {.short_name = 'y',
          .long_name = "yes",
          .help =
              "Answer the questions that have a safe answer: replace an existing signature, "
              "overwrite an existing output",
          .action = into.flag([](Command& command) -> bool& { return command.unattended.yes; })};
}

// Works for any command struct that has an `unattended` member with this field; the caller may
// still adjust the returned option, as `template_command` does.
template <typename Command>
OptionDef no_input(const Into<Command>& into) {
  return {
      .long_name = "no-input",
      .help = "Never read from the terminal: a question that --yes does not answer ends the run",
      .action = into.flag([](Command& command) -> bool& { return command.unattended.no_input; })};
}

// Designated initializers must follow the order in which `CommandDef` and `OptionDef` declare
// their members, here and in the other tables; a member left out keeps its default.
CommandDef sign_command(Args& args) {
  const Into<Sign> sign(args);
  return {
      .name = "sign",
      .options =
          {
              {.short_name = 'o',
               .long_name = "output",
               .value_name = "FILE",
               .default_value = std::string(DEFAULT_OUTPUT),
               .help =
                   "Where to write the signed file, - for standard output. Can not be used with "
                   "--inline-editing",
               .conflicts_with = "inline-editing",
               .action = sign.text(&Sign::output)},
              {.short_name = 'i',
               .long_name = "inline-editing",
               .help = "Whether to edit the limit file directly without creating a separate file. "
                       "Can not be used with --output",
               .conflicts_with = "output",
               .action = sign.flag(&Sign::inline_editing)},
              yes(sign),
              no_input(sign),
          },
      .positionals = {{"FILE",
                       "Path to the file to validate and sign; with --inline-editing, any number "
                       "of them, each signed in place",
                       true, true, sign.text(&Sign::files)}},
      .chosen = sign.start(),
      .check = sign.check(check_sign),
  };
}

CommandDef template_command(Args& args) {
  const Into<Template> templ(args);
  // Editing needs a person at the terminal.
  OptionDef unattended_edit = no_input(templ);
  // Set on this command's own copy of the option, so --no-input of sign gets no such conflict.
  // --yes remains usable with --edit.
  unattended_edit.conflicts_with = "edit";
  return {
      .name = "template",
      .options =
          {
              {.short_name = 'o',
               .long_name = "output",
               .value_name = "OUTPUT",
               .default_value = std::string(DEFAULT_OUTPUT),
               .help = "Where to write the template limit file, - for standard output",
               .action = templ.text(&Template::output)},
              {.short_name = 'e',
               .long_name = "edit",
               .help = "Whether to edit the template file before saving it",
               .action = templ.flag(&Template::edit)},
              {.short_name = 's',
               .long_name = "sign",
               .help = "Whether to sign the template limit file",
               .action = templ.flag(&Template::sign)},
              yes(templ),
              std::move(unattended_edit),
          },
      .chosen = templ.start(),
  };
}

// -k of verify, and of check with --verify: the keys to trust.
template <typename Command>
OptionDef trusted_key(const Into<Command>& into, const std::string& help) {
  // `public_keys` has to be a list for this to work as intended: `text` then appends each -k in
  // the order given instead of replacing the one before.
  return {.short_name = 'k',
          .long_name = "public-key",
          .value_name = "KEY",
          .help = help,
          .multiple = true,
          .action = into.text(&Command::public_keys)};
}

// Shared by verify and check so that both spell the option alike, yet each instance writes to the
// `quiet` field of its own struct.
template <typename Command>
OptionDef quiet(const Into<Command>& into) {
  return {.short_name = 'q',
          .long_name = "quiet",
          .help = "Print no line for a file that passes, and no progress line",
          .action = into.flag(&Command::quiet)};
}

// The default is given as a word, not as a `ReportFormat`, so it must stay one that `read_format`
// accepts.
template <typename Command>
OptionDef report_format(const Into<Command>& into) {
  return {.long_name = "format",
          .value_name = "FORMAT",
          .default_value = "text",
          .help =
              "How to report each file: text, or json for one JSON object per file per line "
              "(JSON Lines) on standard output",
          .action = into.converted(&Command::format, read_format)};
}

// Where the files of verify and check come from when none is named.
constexpr std::string_view VERIFY_FILES_HELP =
    "Signed limit files to check (default: every file that limit_files of the config file "
    "matches)";
constexpr std::string_view CHECK_FILES_HELP =
    "Limit files to check (default: every file that limit_files of the config file matches)";

// FILE is optional here, unlike in sign, because the config file can supply the files. The rule on
// --print therefore sees only the files named on the command line.
CommandDef verify_command(Args& args) {
  const Into<Verify> verify(args);
  return {
      .name = "verify",
      .about = "Check the signatures of signed limit files",
      .options =
          {
              trusted_key(verify, "A " + std::string(TRUSTED_KEY_HELP)),
              quiet(verify),
              {.long_name = "print",
               .help = "Write the signed content of the one FILE to standard output when its "
                       "signature is good, and nothing there otherwise (its line goes to standard "
                       "error)",
               .action = verify.flag(&Verify::print)},
              report_format(verify),
          },
      .positionals = {{"FILE", VERIFY_FILES_HELP, false, true, verify.text(&Verify::files)}},
      .chosen = verify.start(),
      .check = verify.check(check_verify),
  };
}

// The help texts are put together from the same constants as the key code uses, so the sizes and
// the iteration count shown follow a change of those constants.
CommandDef keygen_command(Args& args) {
  const Into<Keygen> keygen(args);
  return {
      .name = "keygen",
      .about =
          "Make a new RSA signing key file, protected by a passphrase, and its public key (keys "
          "on tokens and in SSH agents are made with their own tools)",
      .options =
          {
              {.short_name = 'b',
               .long_name = "bits",
               .value_name = "BITS",
               .default_value = std::to_string(DEFAULT_KEY_BITS),
               .help = "Size of the key in bits: " + key_sizes(" or "),
               .action = keygen.converted(&Keygen::bits, read_key_bits)},
              {.short_name = 'o',
               .long_name = "output",
               .value_name = "FILE",
               .help = "Where to write the private key (PKCS#8 DER, mode 0600); the public key "
                       "goes to FILE.pub (default: signing_key of the config file, else "
                       "signing-key.der)",
               .action = keygen.text(&Keygen::output)},
              {.short_name = 'f',
               .long_name = "force",
               .help = "Replace key files that exist already",
               .action = keygen.flag(&Keygen::force)},
              {.long_name = "no-passphrase",
               .help = "Write the private key without a passphrase. Without this the key is "
                       "encrypted (PBKDF2-HMAC-SHA256 with " +
                       std::to_string(crypto::WRITTEN_PBKDF2_ITERATIONS) +
                       " iterations, AES-256-CBC) under a passphrase asked twice on the terminal, "
                       "else taken from KESTROV_PASSPHRASE or KESTROV_PASSPHRASE_FILE",
               .action = keygen.flag(&Keygen::no_passphrase)},
          },
      .chosen = keygen.start(),
  };
}

// Option letters belong to their command: -k is a single key to read here, where a second value
// would replace the first in `Pubkey::key`, but a list of keys to trust in verify.
CommandDef pubkey_command(Args& args) {
  const Into<Pubkey> pubkey(args);
  return {
      .name = "pubkey",
      .about = "Print the public key of a signing key",
      .options =
          {
              {.short_name = 'k',
               .long_name = "key",
               .value_name = "KEY",
               .help = "The key to read: a key file, private or public, or a pkcs11: or "
                       "ssh-agent: key (default: signing_key of the config file)",
               .action = pubkey.text(&Pubkey::key)},
              {.short_name = 'o',
               .long_name = "output",
               .value_name = "FILE",
               .help = "Write to FILE instead of standard output (- is standard output too)",
               .action = pubkey.text(&Pubkey::output)},
              {.long_name = "der",
               .help = "Write DER instead of PEM",
               .action = pubkey.flag(&Pubkey::der)},
              {.long_name = "fingerprint",
               .help = "Print only the key's fingerprint: sha256: and the SHA-256 of its public "
                       "key (DER) in hex",
               .conflicts_with = "der",
               .action = pubkey.flag(&Pubkey::fingerprint)},
              {.short_name = 'f',
               .long_name = "force",
               .help = "Replace the --output file if it exists already",
               .requires_option = "output",
               .action = pubkey.flag(&Pubkey::force)},
          },
      .chosen = pubkey.start(),
  };
}

// Shares the name --no-passphrase with keygen, but the flag goes into `Passphrase`, where it means
// removing an existing passphrase instead of never setting one.
CommandDef passphrase_command(Args& args) {
  const Into<Passphrase> passphrase(args);
  return {
      .name = "passphrase",
      .about = "Change, add or remove the passphrase of a private key file",
      .options =
          {
              {.short_name = 'k',
               .long_name = "key",
               .value_name = "KEY",
               .help = "The private key file (default: signing_key of the config file)",
               .action = passphrase.text(&Passphrase::key)},
              {.long_name = "no-passphrase",
               .help = "Remove the passphrase: write the key unencrypted. Without this the key is "
                       "encrypted under a new passphrase, asked twice on the terminal, else taken "
                       "from KESTROV_NEW_PASSPHRASE or KESTROV_NEW_PASSPHRASE_FILE",
               .action = passphrase.flag(&Passphrase::no_passphrase)},
          },
      .chosen = passphrase.start(),
  };
}

// Only records the choices; neither the module nor the login is looked at while parsing, so a
// wrong module name is not noticed here.
CommandDef keys_command(Args& args) {
  const Into<Keys> keys(args);
  return {
      .name = "keys",
      .about =
          "List the signing keys that PKCS#11 tokens and the SSH agent offer, each with the "
          "signing_key value that names it",
      .options =
          {
              {.short_name = 'm',
               .long_name = "module",
               .value_name = "MODULE",
               .help = "List the tokens of this PKCS#11 module only: its path, or the name it "
                       "is registered under with p11-kit (default: every registered module)",
               .action = keys.text(&Keys::module)},
              {.long_name = "login",
               .help = "Log in to each token that hides its private keys until a login (the PIN "
                       "from KESTROV_PIN, else asked for each token)",
               .action = keys.flag(&Keys::login)},
          },
      .chosen = keys.start(),
  };
}

// Has no rule over its fields, unlike verify: the one dependency between its options, a key
// needing --verify, is stated in the table.
CommandDef check_command(Args& args) {
  const Into<Check> check(args);
  OptionDef checked_key = trusted_key(check, "With --verify: a " + std::string(TRUSTED_KEY_HELP));
  // The shared option is built first and then narrowed, so that -k without --verify is a usage
  // error here while verify itself takes -k freely.
  checked_key.requires_option = "verify";
  return {
      .name = "check",
      .about = "Validate many limit files at once, without asking anything",
      .options =
          {
              {.long_name = "verify",
               .help = "Also require each file to be signed by a trusted key, as verify does",
               .action = check.flag(&Check::verify)},
              std::move(checked_key),
              {.short_name = 'j',
               .long_name = "jobs",
               .value_name = "N",
               .help = "How many validators to run at once (default: the number of processors)",
               .action = check.converted(&Check::jobs, read_jobs)},
              quiet(check),
              {.long_name = "changed",
               .help = "Take the FILEs as the paths a change touched, as a pre-commit hook passes "
                       "them: check those that limit_files of the config file matches, or every "
                       "limit file when the validator, the config file or a key it names is among "
                       "them, and leave the others alone",
               .action = check.flag(&Check::changed)},
              report_format(check),
          },
      .positionals = {{"FILE", CHECK_FILES_HELP, false, true, check.text(&Check::files)}},
      .chosen = check.start(),
  };
}

// Every command is built on each call, all bound to the same `args`, though only the chosen one's
// closures have anything to write. A new command needs an alternative in `Commands`, an entry
// among the subcommands here and a `name_of` overload. The help entry has none of these closures,
// so it leaves `args` alone.
CommandDef command_line(Args& args) {
  const Into<Args> top(args);
  return {
      .name = NAME,
      .about = "A CLI tool to validate and sign limit files",
      .long_about = LONG_ABOUT,
      .options =
          {
              {.short_name = 'd',
               .long_name = "debug",
               .help = "Whether to show debug messages",
               .action = top.flag(&Args::debug)},
              {.short_name = 'c',
               .long_name = "config-file",
               .value_name = "CONFIG_FILE",
               .help = "Path to config file",
               .action = top.text(given_config_file)},
          },
      .subcommands = {sign_command(args),
                      template_command(args),
                      verify_command(args),
                      keygen_command(args),
                      pubkey_command(args),
                      passphrase_command(args),
                      keys_command(args),
                      check_command(args),
                      {.name = "help",
                       .about = "Print this message or the help of the given subcommand(s)",
                       .positionals = {{"COMMAND", "Print help for the subcommand(s)", false,
                                        true}},
                       .is_help = true}},
      .version = VERSION,
  };
}

// The names the table gives the commands.
constexpr std::string_view name_of(const Sign&) { return "sign"; }
// Overloads rather than a lookup, so that an alternative of `Commands` without a name fails to
// build. Each word must be kept equal to the `.name` in that command's table.
constexpr std::string_view name_of(const Template&) { return "template"; }
constexpr std::string_view name_of(const Verify&) { return "verify"; }
constexpr std::string_view name_of(const Keygen&) { return "keygen"; }
constexpr std::string_view name_of(const Pubkey&) { return "pubkey"; }
constexpr std::string_view name_of(const Passphrase&) { return "passphrase"; }
constexpr std::string_view name_of(const Keys&) { return "keys"; }
constexpr std::string_view name_of(const Check&) { return "check"; }

}  // namespace

// For a problem that shows only after `parse_args` has succeeded. The command's name is recovered
// from the active alternative of `args.command`, so the error can be tied to the command the user
// ran.
ParseExit late_usage_error(std::string_view program, const Args& args, std::string_view problem) {
  // The table's actions write into the Args they are built over; these are never called here.
  Args unused;
  const std::string_view command =
      std::visit([](const auto& chosen) { return name_of(chosen); }, args.command);
  return usage_error(program, command_line(unused), command, problem);
}

// Returns either the filled `Args` or what to print before ending; it prints nothing and ends
// nothing itself.
std::expected<Args, ParseExit> parse_args(std::string_view program,
                                          std::span<const std::string> arguments,
                                          Result<std::string> default_config_file) {
  Args args;
  // Moved in whole, even when it holds an error: that does not stop the parsing, and it stays
  // beside the path given with -c instead of being overwritten by it.
  args.config_file.default_file = std::move(default_config_file);
  // The table is a temporary that is gone once this call is done, so no closure still refers to
  // `args` when it is returned. An empty result means the arguments were accepted; otherwise the
  // partly filled `args` is dropped and only the exit goes back.
  if (auto exit = parse_command_line(program, command_line(args), arguments)) {
    return std::unexpected(std::move(*exit));
  }
  return args;
}

}  // namespace kestrov
