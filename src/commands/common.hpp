// Small pieces that every flow shares: lifting an error into the run's outcome, the marker a
// configuration asks for, and the green success line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/message.hpp"

namespace kestrov {

// Lifts a plain error into the flow's outcome.
inline std::unexpected<Stop> stop(const Message& message) { return std::unexpected(Stop{message}); }

// `signature_start`, or the default marker when the configuration has none.
std::string marker_of(const core::Config& config);

// "Error: " and the message on standard error, for a failure that does not end the run.
void report_error(const Message& message);

// An empty line and the green success line on standard output. A reader that went away does
// not make a finished run fail.
void report_success(std::string_view line);

}  // namespace kestrov
