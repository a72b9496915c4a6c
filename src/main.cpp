// Program entry: every run forms the default config path, parses the command line, installs
// the logger, runs one flow and ends through the exit report. Only this file ends the process.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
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
#include "core/output.hpp"
#include "os/files.hpp"
#include "os/process.hpp"
#include "os/signal_cleanup.hpp"
#include "text/display.hpp"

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
    (void)core::write_to(core::Stream::error, exit.text);
    return exit.status;
  }
  const auto& message = std::get<Message>(result.error());
  (void)core::write_to(core::Stream::error, "Error: " + render(message) + "\n");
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
        if constexpr (std::is_same_v<Command, Keygen>)
          return run_keygen(args.config_file, command, secrets);
        if constexpr (std::is_same_v<Command, Pubkey>)
          return run_pubkey(args.config_file, command, secrets);
        if constexpr (std::is_same_v<Command, Passphrase>)
          return run_passphrase(args.config_file, command, secrets);
        if constexpr (std::is_same_v<Command, Keys>) return run_keys(command, secrets);
        if constexpr (std::is_same_v<Command, Check>) return run_check(args.config_file, command);
      },
      args.command);
}

// A lack of memory that escaped where no catch could take it (a destructor, a callback from C
// code) ends the run like any other: reported, cleaned up, status 1. Anything else stays fatal.
[[noreturn]] void end_on_uncaught_exception() {
  if (const auto escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
      os::end_run_out_of_memory();
    } catch (...) {
      std::abort();
    }
  }
  std::abort();
}

// The body of main, in which any step may run out of memory.
int run_main(int argc, char** argv) {
  // Before anything can start a child: the passphrase and the PIN never reach one.
  core::KeySecrets secrets = core::take_key_secrets_from_environment();

  // The configuration read when -c names none is the one in the working directory at start.
  auto default_config_file = core::default_config_file();

  std::string program = argc > 0 ? argv[0] : "kestrov";
  if (const auto slash = program.rfind('/'); slash != std::string::npos)
    program.erase(0, slash + 1);
  // Shown in usage lines and help, like any name that comes from outside.
  program = text::display_line(program);
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  auto args = parse_args(program, arguments, std::move(default_config_file));
  if (!args) {
    const ParseExit& exit = args.error();
    (void)core::write_to(exit.to_stderr ? core::Stream::error : core::Stream::output, exit.text);
    return exit.status;
  }
  return exit_report(run(*args, secrets), program, *args);
}

}  // namespace

int main(int argc, char** argv) {
  // A crash must not leave a private key on disk in a core file, whatever the shell allows.
  (void)os::turn_off_core_files();
  // A reader that goes away (`kestrov ... | head -c0`) must not kill the run before it can end
  // as it should: writes then fail with EPIPE, and the run ends quietly, never with status 0.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit (ulimit -f): a write past it fails with EFBIG and is reported as
  // "File too large", leaving the old file whole, instead of killing the run with a core dump.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP remove our temporary files and reach our children before they
  // end the run.
  os::install_signal_cleanup();
  // Before anything is opened, so that no file can take the number of a closed output.
  os::hold_closed_standard_outputs();
  std::set_terminate(end_on_uncaught_exception);

  int status = STATUS_FAILED;
  try {
    // Rendered before anything else, so that reporting a lack of memory needs none.
    os::set_out_of_memory_report(
        "Error: " + render(error_message(os::system_error_text(os::Errno{ENOMEM}))) + "\n");
    status = run_main(argc, argv);
  } catch (const std::bad_alloc&) {
    // The one exception that travels: unwinding has run every destructor on its way (terminal
    // restored, temporary files removed), and the run ends like any failed step.
    (void)core::write_to(core::Stream::error, os::out_of_memory_report());
  }
  return core::finish_output(status);
}
