// `verify`: checks each signed file against the trusted keys and reports one line per file, in
// the order given. A file that fails, or cannot be read, does not stop the others; the status
// is the most serious seen.
#include <unistd.h>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/limit_file.hpp"
#include "core/log.hpp"
#include "core/public_keys.hpp"
#include "core/verification.hpp"
#include "os/files.hpp"

namespace kestrov {
namespace {

// The configuration: with keys on the command line it is needed only for `signature_start`, so a
// missing default file is no error; without them it names the keys and must be there.
Result<std::optional<core::Config>> verify_config(const ConfigPath& config_file, bool keys_given) {
  if (keys_given) return core::read_config_if_present(config_file);
  auto config = core::read_config(config_file);
  if (!config) return std::unexpected(config.error());
  return std::move(*config);
}

}  // namespace

Outcome<void> run_verify(const ConfigPath& config_file, const Verify& verify) {
  if (verify.print) core::log_to_stderr();
  const auto config = verify_config(config_file, !verify.public_keys.empty());
  if (!config) return stop(config.error());
  const auto keys = core::trusted_keys(verify.public_keys, *config);
  if (!keys) return stop(keys.error());
  const std::string marker = *config ? marker_of(**config) : std::string(DEFAULT_SIGNATURE_START);

  // With --print, standard output carries the signed bytes and nothing else, so the report line
  // goes to standard error, like the log lines.
  const int report_fd = verify.print ? STDERR_FILENO : STDOUT_FILENO;
  int status = 0;
  for (const std::string& file : verify.files) {
    const auto content = core::read_limit_file(file, core::LimitContent::bytes);
    if (!content) {
      report_error(core::limit_file_failure(file, content.error()));
      status = most_serious_status(status, STATUS_FAILED);
      continue;
    }
    const core::Verification result = core::verify_content(*content, marker, *keys);
    const int file_status = core::verdict_status(result.verdict);
    status = most_serious_status(status, file_status);
    if (file_status != 0 || !verify.quiet) {
      (void)os::write_all(report_fd,
                          render(core::verdict_line(file, result.verdict, marker)) + "\n");
    }
    if (verify.print && file_status == 0) (void)os::write_all(STDOUT_FILENO, result.content_part);
  }
  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
