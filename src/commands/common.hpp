// Small pieces that every flow shares: lifting an error into the run's outcome, the marker a
// configuration asks for, and the green success line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/message.hpp"

namespace kestrov {

// Lifts a plain error into the flow's outcome.
inline std::unexpected<Stop> stop(const Message& message) { return std::unexpected(Stop{message}); }

// `signature_start`, or the default marker when the configuration has none.
std::string marker_of(const core::Config& config);

// The configuration when one is present: the file given on the command line (which must then
// exist), else the default file when it exists; nullopt when neither is there, or when the
// default is unknown. For commands that can do without one.
Result<std::optional<core::Config>> read_config_if_present(const core::ConfigPath& config_file);

// The files of a run over limit files (verify, check): those `named` on the command line, else
// every file that limit_files of `config` matches (core/limit_files.hpp). Without either, the
// run ends with the usage error of a missing FILE.
Outcome<std::vector<std::string>> files_to_take(const std::vector<std::string>& named,
                                                const std::optional<core::Config>& config,
                                                const core::ConfigPath& config_file);

// "Error: " and the message on standard error, for a failure that does not end the run.
void report_error(const Message& message);

// An empty line and the green success line on standard output. A reader that went away does
// not make a finished run fail.
void report_success(std::string_view line);

}  // namespace kestrov
