// The two subcommand flows. Each strings the operations together in a fixed order; the first
// failure ends the run and travels up unchanged.
#pragma once

#include <optional>
#include <string>

#include "cli.hpp"
#include "utils/message.hpp"

namespace kestrov {

Outcome<void> run_sign(const std::optional<std::string>& config_file, const Sign& sign);
Outcome<void> run_template(const std::optional<std::string>& config_file, const Template& templ);

}  // namespace kestrov
