// Running the user's Python scripts (validator and template generator) as child processes and
// turning their exit status and output into a verdict.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "utils/message.hpp"

namespace kestrov::utils {

// The script ended with exit status 0; its standard output, exactly as written.
struct Success {
  std::string output;
  friend bool operator==(const Success&, const Success&) = default;
};

// The script ended any other way; its standard error as a red message.
struct Failure {
  Message message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The verdict of a script that ran. An error of the runner is a Message instead.
using ScriptOutcome = std::variant<Success, Failure>;

// What the caller needs of a successful script's standard output.
enum class OutputUse {
  keep,     // Success carries it
  discard,  // it is checked for UTF-8 as it arrives, but not kept: Success carries the empty text
};

// Each output stream that is kept is held up to this many bytes; a script that writes more is
// stopped and the run fails with "File too large".
inline constexpr std::size_t MAX_SCRIPT_STREAM_SIZE = std::size_t{64} << 20;

// Runs `interpreter` (default "python3", falling back to "python") with `script` and, when
// given, `argument` as its one argument; no shell, standard input from /dev/null.
Result<ScriptOutcome> run_python_script(
    const std::string& script, const std::optional<std::string>& argument,
    const std::optional<std::string>& interpreter = std::nullopt,
    OutputUse output_use = OutputUse::keep);

// The generator's standard output as a new limit file content.
Result<std::string> generate_template(const std::string& generator);

}  // namespace kestrov::utils
