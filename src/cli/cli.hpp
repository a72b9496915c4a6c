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

#include "commands/commands.hpp"
#include "core/config.hpp"
#include "core/message.hpp"

namespace kestrov {

struct Args {
  bool debug = false;
  core::ConfigPath config_file;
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
// `default_config_file` is the configuration read when -c names none
// (core::default_config_file() at start); it is only carried here, never looked at.
std::expected<Args, ParseExit> parse_args(std::string_view program,
                                          std::span<const std::string> arguments,
                                          Result<std::string> default_config_file);

}  // namespace kestrov
