// Running the user's Python scripts (validator and template generator) as child processes and
// turning their exit status and output into a verdict.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/message.hpp"
#include "os/process.hpp"

namespace kestrov::core {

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

// A script started without waiting for it, so that several can run at once: its child is
// drained with os::poll_children together with others, and finish() then gives the
// verdict. The rules are run_python_script's, which runs through this too.
class ScriptRun {
 public:
  // Starts `interpreter` (default "python3", falling back to "python" when it cannot be started)
  // with `script` and, when given, `argument` as its one argument; no shell, standard input from
  // /dev/null. Fails when no interpreter could be started.
  static Result<ScriptRun> start(const std::string& script,
                                 const std::optional<std::string>& argument,
                                 const std::optional<std::string>& interpreter = std::nullopt,
                                 OutputUse output_use = OutputUse::keep);

  ScriptRun(ScriptRun&&) noexcept;
  ScriptRun& operator=(ScriptRun&&) noexcept;
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;
  ~ScriptRun();  // a script not finished is killed

  os::CapturedChild& child();

  // Once child() is drained: waits for the script's end and gives its verdict.
  Result<ScriptOutcome> finish();

 private:
  struct State;
  explicit ScriptRun(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs a script as ScriptRun does, and waits for its verdict.
Result<ScriptOutcome> run_python_script(
    const std::string& script, const std::optional<std::string>& argument,
    const std::optional<std::string>& interpreter = std::nullopt,
    OutputUse output_use = OutputUse::keep);

// The generator's standard output as a new limit file content.
Result<std::string> generate_template(const std::string& generator);

}  // namespace kestrov::core
