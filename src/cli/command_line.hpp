// kestrov's command line: `Args`, and the table of its commands and options that the engine of
// cli/parser.hpp matches the process arguments against. Each option writes straight into the
// struct of its command (commands/commands.hpp), and the help is drawn from the same table.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/parser.hpp"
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

// Matches `arguments` (without the program name) against kestrov's commands; `program` is the
// name shown in usage lines. `default_config_file` is the configuration read when -c names
// none (core::default_config_file() at start); it is only carried here, never looked at.
std::expected<Args, ParseExit> parse_args(std::string_view program,
                                          std::span<const std::string> arguments,
                                          Result<std::string> default_config_file);

// The usage error of the command that `args` chose, for a problem the run found only once it
// had started (UsageError): "error: " and `problem`, the command's usage line and the hint, on
// standard error with status 2, as parse_args reports its own.
ParseExit late_usage_error(std::string_view program, const Args& args, std::string_view problem);

}  // namespace kestrov
