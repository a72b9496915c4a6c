/*
 * Answers both requests with an error message, without starting a child process.
 */
#include "utils/script.hpp"

namespace kestrov::utils {

Result<ScriptOutcome> run_python_script(const std::string& script, const std::optional<std::string>& argument,
                                        const std::optional<std::string>& interpreter) {
  (void)script, (void)argument, (void)interpreter;
  // This is the runner's own error, kept apart from a Failure held in ScriptOutcome.
  return std::unexpected(error_message("Running Python scripts is not built yet"));
}

Result<std::string> generate_template(const std::string& generator) {
  (void)generator;
  return std::unexpected(error_message("Generating templates is not built yet"));
}

}  // namespace kestrov::utils
