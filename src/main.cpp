// Program entry: every run forms the default config path, parses the command line, installs
// the logger, runs one flow and ends through the exit report. Only this file ends the process.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "commands/commands.hpp"
#include "core/config.hpp"
#include "core/key_secrets.hpp"
#include "core/log.hpp"
#include "core/message.hpp"
#include "os/files.hpp"
#include "os/signal_cleanup.hpp"

namespace {

using namespace kestrov;

// The exit report: status 0 on success; "Error: " and the message on standard error, status 1;
// a usage error found by the run as the command line reports its own.
int exit_report(const Outcome<void>& result, std::string_view program, const Args& args) {
  if (result) return 0;
  if (const auto* leave = std::get_if<UserExit>(&result.error())) return leave->status;
  if (const auto* reported = std::get_if<Reported>(&result.error())) return reported->status;
  if (const auto* usage = std::get_if<UsageError>(&result.error())) {
    const ParseExit exit = late_usage_error(program, args, usage->problem);
    (void)os::write_all(STDERR_FILENO, exit.text);
    return exit.status;
  }
  const auto& message = std::get<Message>(result.error());
  (void)os::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
  return 1;
}

Outcome<void> run(const Args& args, core::KeySecrets& secrets) {
  if (args.debug) core::enable_debug_log();
  return std::visit(
      [&](const auto& command) -> Outcome<void> {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, Sign>)
          return run_sign(args.config_file, command, secrets);
        if constexpr (std::is_same_v<Command, Template>)
          return run_template(args.config_file, command, secrets);
        if constexpr (std::is_same_v<Command, Verify>) return run_verify(args.config_file, command);
        if constexpr (std::is_same_v<Command, Keygen>) return run_keygen(args.config_file, command);
        if constexpr (std::is_same_v<Command, Pubkey>) return run_pubkey(args.config_file, command);
        if constexpr (std::is_same_v<Command, Check>) return run_check(args.config_file, command);
      },
      args.command);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`kestrov ... | head -c0`) must not kill the run: writes then fail
  // with EPIPE, which the output helpers ignore.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit (ulimit -f): a write past it fails with EFBIG and is reported as
  // "File too large", leaving the old file whole, instead of killing the run with a core dump.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP remove our temporary files and reach our children before they
  // end the run.
  os::install_signal_cleanup();
  // Before anything can start a child: the passphrase and the PIN never reach one.
  core::KeySecrets secrets = core::take_key_secrets_from_environment();

  // The configuration read when -c names none is the one in the working directory at start.
  auto default_config_file = core::default_config_file();

  std::string program = argc > 0 ? argv[0] : "kestrov";
  if (const auto slash = program.rfind('/'); slash != std::string::npos)
    program.erase(0, slash + 1);
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  auto args = parse_args(program, arguments, std::move(default_config_file));
  if (!args) {
    const ParseExit& exit = args.error();
    (void)os::write_all(exit.to_stderr ? STDERR_FILENO : STDOUT_FILENO, exit.text);
    return exit.status;
  }
  // Rendered before the run, so that reporting a lack of memory needs none.
  const std::string out_of_memory =
      "Error: " + render(error_message(os::system_error_text(os::Errno{ENOMEM}))) + "\n";
  try {
    return exit_report(run(*args, secrets), program, *args);
  } catch (const std::bad_alloc&) {
    // The one exception that travels: unwinding has run every destructor on its way (terminal
    // restored, temporary files removed), and the run ends like any failed step.
    (void)os::write_all(STDERR_FILENO, out_of_memory);
    return 1;
  }
}
