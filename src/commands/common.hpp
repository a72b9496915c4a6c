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
#include "core/output.hpp"

namespace kestrov {

// Lifts a plain error into the flow's outcome.
inline std::unexpected<Stop> stop(const Message& message) { return std::unexpected(Stop{message}); }

// `signature_start`, or the default marker when the configuration has none.
std::string marker_of(const core::Config& config);

// The files of a run over limit files (verify, check): those `named` on the command line, else
// every file that limit_files of `config` matches (core/limit_files.hpp). Without either, the
// run ends with the usage error of a missing FILE.
Outcome<std::vector<std::string>> files_to_take(const std::vector<std::string>& named,
                                                const std::optional<core::Config>& config,
                                                const core::ConfigPath& config_file);

// Writes `text` to `stream`. When it cannot be written, the run ends: the stop carries the more
// serious of `status` (what the run has found so far) and 1, and the failure is told when the run
// ends (core/output.hpp).
Outcome<void> write_report(core::Stream stream, std::string_view text, int status = 0);

// "Error: " and the message on standard error, for a failure that does not end the run; written
// as write_report writes.
Outcome<void> report_error(const Message& message, int status);

// An empty line and the green success line on standard output, or on standard error when
// `on_stderr` (standard output carries the file written); written as write_report writes: a run
// whose success line is lost does not end with status 0.
Outcome<void> report_success(std::string_view line, bool on_stderr = false);

}  // namespace kestrov
