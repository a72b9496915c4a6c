// The command line: `Args`, `Commands`, and the parser that checks the process arguments
// against one table of the command definition, the same table that the help is drawn from.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "constants.hpp"

namespace kestrov {

// How a run that may ask questions treats them: `yes` answers the ones with a safe answer
// (replace the signature, overwrite the output); `no_input` never reads the terminal and ends
// the run at a question that is left unanswered.
struct Unattended {
  bool yes = false;
  bool no_input = false;
  friend bool operator==(const Unattended&, const Unattended&) = default;
};

struct Sign {
  std::string output;
  bool inline_editing = false;
  std::string file;
  Unattended unattended{};
  friend bool operator==(const Sign&, const Sign&) = default;
};

struct Template {
  std::string output;
  bool edit = false;
  bool sign = false;
  Unattended unattended{};
  friend bool operator==(const Template&, const Template&) = default;
};

struct Verify {
  std::vector<std::string> public_keys;  // -k, in the order given; empty: from the config
  bool quiet = false;
  bool print = false;  // only with exactly one file
  std::vector<std::string> files;
  friend bool operator==(const Verify&, const Verify&) = default;
};

struct Keygen {
  unsigned bits = DEFAULT_KEY_BITS;
  std::optional<std::string> output;  // absent: signing_key of the config, else the default name
  bool force = false;
  friend bool operator==(const Keygen&, const Keygen&) = default;
};

struct Pubkey {
  std::optional<std::string> key;  // absent: signing_key of the config
  std::optional<std::string> output;
  bool der = false;
  bool fingerprint = false;
  friend bool operator==(const Pubkey&, const Pubkey&) = default;
};

struct Check {
  bool verify = false;
  std::vector<std::string> public_keys;  // only with `verify`
  std::optional<unsigned> jobs;          // absent: the number of online processors
  bool quiet = false;
  std::vector<std::string> files;
  friend bool operator==(const Check&, const Check&) = default;
};

using Commands = std::variant<Sign, Template, Verify, Keygen, Pubkey, Check>;

struct Args {
  bool debug = false;
  std::optional<std::string> config_file;
  Commands command;
  friend bool operator==(const Args&, const Args&) = default;
};

// What the parser prints instead of returning `Args`: help, the version or a usage error,
// with the stream it goes to and the status the process ends with.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

// Matches `arguments` (without the program name) against the command definition. `program`
// is the name shown in usage lines. Paths are taken byte for byte, UTF-8 or not.
std::expected<Args, ParseExit> parse_args(std::string_view program,
                                          std::span<const std::string> arguments);

}  // namespace kestrov
