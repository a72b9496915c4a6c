// The validator and the template generator run under "python3", or "python" when "python3"
// cannot be started at all. A script that ran has given its verdict, whatever it was, and is
// never run a second time. Its output is bounded: each stream that is kept stops the script past
// MAX_SCRIPT_STREAM_SIZE, and a standard output that is not wanted is only checked as it passes.
#include "core/script.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include "os/files.hpp"
#include "os/process.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view RUN_PREFIX = "Failed to run Python script: ";
constexpr std::string_view PARSE_PREFIX = "Failed to parse output when running Python script: ";

struct Attempt {
  std::string program;
  os::ProcessError error;
};

// Whether a start failed because no program of that name could be found or run, the failures
// that another name for the interpreter, or installing one, can mend.
bool interpreter_missing(os::Errno error) {
  switch (error.value) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case ENOEXEC:
    case E2BIG:
    case EINVAL: return true;
    default: return false;
  }
}

// Why no interpreter could run the script, with what the user can do about it.
Message start_failure(const std::vector<Attempt>& attempts, const std::string& script,
                      const std::optional<std::string>& argument) {
  for (const auto& attempt : attempts) {
    if (attempt.error.system_error != os::Errno{E2BIG}) continue;
    const std::size_t size = argument ? argument->size() : 0;
    const std::size_t limit = os::max_argument_length();
    if (size > limit) {
      return error_message(
          std::string(RUN_PREFIX) +
          "the limit file content is too long to pass to the validator as one argument: it has " +
          std::to_string(size) + " bytes, and this system passes at most " + std::to_string(limit) +
          " bytes in one argument");
    }
    return error_message(std::string(RUN_PREFIX) +
                         "the arguments and the environment together are longer than the " +
                         std::to_string(os::max_arguments_size()) +
                         " bytes that this system passes to a program");
  }
  for (const auto& attempt : attempts) {
    // An argument that holds a NUL character: no interpreter could take it.
    const bool in_content = argument && argument->find('\0') != std::string::npos;
    const bool in_script = script.find('\0') != std::string::npos;
    if (attempt.error.system_error == os::Errno{EINVAL} && (in_content || in_script)) {
      return error_message(
          std::string(RUN_PREFIX) + (in_content ? "the limit file content" : "the script path") +
          " contains a NUL character, which cannot be passed to a program as an argument");
    }
  }
  // A failure that is not about the interpreter (no descriptors, no memory, no processes left)
  // is told as it is: installing Python would not help.
  for (const auto& attempt : attempts) {
    if (interpreter_missing(attempt.error.system_error)) continue;
    return error_message(std::string(RUN_PREFIX) + text::display_line(attempt.program) +
                         " could not be started: " + attempt.error.reason);
  }
  std::string text(RUN_PREFIX);
  if (attempts.size() == 2) {
    text += "neither " + text::display_line(attempts[0].program) + " nor " +
            text::display_line(attempts[1].program) + " could be started (";
  } else {
    text += text::display_line(attempts[0].program) + " could not be started (";
  }
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    if (i > 0) text += "; ";
    text += text::display_line(attempts[i].program) + ": " + attempts[i].error.reason;
  }
  text += "); install Python 3 or put it on PATH";
  return error_message(std::move(text));
}

Message parse_failure(const text::Utf8Error& fault) {
  return error_message(std::string(PARSE_PREFIX) + text::describe(fault));
}

Result<std::string> decode(std::string bytes) {
  if (auto fault = text::find_utf8_error(bytes)) return std::unexpected(parse_failure(*fault));
  return bytes;
}

// One output stream, kept whole up to MAX_SCRIPT_STREAM_SIZE.
struct KeptStream {
  std::string text;
  bool too_large = false;

  os::StreamSink sink() {
    return [this](std::string_view bytes) {
      if (bytes.size() > MAX_SCRIPT_STREAM_SIZE - text.size()) {
        too_large = true;
        return false;
      }
      text.append(bytes);
      return true;
    };
  }
};

}  // namespace

// What a run keeps while its script runs; on the heap, so that the sinks that fill it stay
// valid when the run is moved.
struct ScriptRun::State {
  std::string script;
  std::string program;
  OutputUse output_use = OutputUse::keep;
  KeptStream output;
  KeptStream error;
  text::Utf8Checker checked_output;
  std::optional<os::CapturedChild> child;
};

ScriptRun::ScriptRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScriptRun::ScriptRun(ScriptRun&&) noexcept = default;
ScriptRun& ScriptRun::operator=(ScriptRun&&) noexcept = default;
ScriptRun::~ScriptRun() = default;

os::CapturedChild& ScriptRun::child() { return *state_->child; }

Result<ScriptRun> ScriptRun::start(const std::string& script,
                                   const std::optional<std::string>& argument,
                                   const std::optional<std::string>& interpreter,
                                   OutputUse output_use) {
  std::vector<std::string> programs{interpreter.value_or("python3")};
  if (programs.front() != "python") programs.emplace_back("python");

  auto state = std::make_unique<State>();
  state->script = script;
  state->output_use = output_use;
  // Both streams are collected while the script runs, since only its exit tells which one
  // carries the verdict; standard output that is not wanted is checked and dropped at once.
  State* const kept = state.get();
  const os::StreamSink output_sink =
      output_use == OutputUse::keep ? kept->output.sink() : [kept](std::string_view bytes) {
        kept->checked_output.feed(bytes);
        return true;
      };

  std::vector<Attempt> failed;
  for (const auto& program : programs) {
    std::vector<std::string> argv{program, script};
    if (argument) argv.push_back(*argument);
    auto child = os::CapturedChild::start(argv, output_sink, kept->error.sink());
    if (!child) {
      const bool missing = interpreter_missing(child.error().system_error);
      failed.push_back({program, std::move(child.error())});
      // Another name runs into the same lack of descriptors, memory or processes.
      if (!missing) break;
      continue;
    }
    state->program = program;
    state->child = std::move(*child);
    return ScriptRun(std::move(state));
  }
  return std::unexpected(start_failure(failed, script, argument));
}

Result<ScriptOutcome> ScriptRun::finish() {
  State& run = *state_;
  auto status = run.child->finish();
  if (!status) {
    if (status.error().stage == os::ProcessError::Stage::stopped) {
      return std::unexpected(error_message(
          std::string(RUN_PREFIX) + text::display_line(run.script) + " wrote more than " +
          std::to_string(MAX_SCRIPT_STREAM_SIZE >> 20) + " MiB to its " +
          (run.output.too_large ? "standard output" : "standard error") + ": " +
          os::system_error_text(os::Errno{EFBIG})));
    }
    return std::unexpected(
        error_message(std::string(RUN_PREFIX) + "could not collect the output of " +
                      text::display_line(run.program) + ": " + status.error().reason));
  }
  // Only the stream that carries the verdict is decoded; the other is dropped unread.
  if (status->success()) {
    if (run.output_use == OutputUse::discard) {
      if (auto fault = run.checked_output.finish()) return std::unexpected(parse_failure(*fault));
      return ScriptOutcome{Success{}};
    }
    auto text = decode(std::move(run.output.text));
    if (!text) return std::unexpected(std::move(text.error()));
    return ScriptOutcome{Success{std::move(*text)}};
  }
  auto text = decode(std::move(run.error.text));
  if (!text) return std::unexpected(std::move(text.error()));
  return ScriptOutcome{Failure{error_message(std::move(*text))}};
}

Result<ScriptOutcome> run_python_script(const std::string& script,
                                        const std::optional<std::string>& argument,
                                        const std::optional<std::string>& interpreter,
                                        OutputUse output_use) {
  auto run = ScriptRun::start(script, argument, interpreter, output_use);
  if (!run) return std::unexpected(std::move(run.error()));
  run->child().drain();
  return run->finish();
}

Result<std::string> generate_template(const std::string& generator) {
  auto outcome = run_python_script(generator, std::nullopt);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* success = std::get_if<Success>(&*outcome)) return std::move(success->output);
  // The script's complaint keeps its own red inside the red of the whole message, escaped like
  // every text from outside.
  const Message& complaint = std::get<Failure>(*outcome).message;
  return std::unexpected(
      error_message("Failed to generate example: " +
                    render(Message{text::display_block(complaint.text), complaint.color})));
}

}  // namespace kestrov::core
