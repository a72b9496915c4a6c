// `verify`: checks each signed file against the trusted keys and reports one line per file, in
// the order given. A file that fails, or cannot be read, does not stop the others; the status
// is the most serious seen.
#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/limit_file.hpp"
#include "core/log.hpp"
#include "core/public_keys.hpp"
#include "core/verification.hpp"

namespace kestrov {
namespace {

// The configuration, never asked for a validator: with keys on the command line it is needed only
// for `signature_start`, so a default file that is missing or cannot be read is no error; without
// them it names the keys and must be there.
Result<std::optional<core::Config>> verify_config(const ConfigPath& config_file, bool keys_given) {
  if (keys_given) return core::read_config_if_readable(config_file, core::Validator::optional);
  auto config = core::read_config(config_file, core::Validator::optional);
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
  const core::Stream report_stream = verify.print ? core::Stream::error : core::Stream::output;
  int status = 0;
  for (const std::string& file : verify.files) {
    const auto content = core::read_limit_file(file, core::LimitContent::bytes);
    if (!content) {
      status = most_serious_status(status, STATUS_FAILED);
      if (auto reported = report_error(core::limit_file_failure(file, content.error()), status);
          !reported) {
        return reported;
      }
      continue;
    }
    const core::Verification result = core::verify_content(*content, marker, *keys);
    const int file_status = core::verdict_status(result.verdict);
    status = most_serious_status(status, file_status);
    if (file_status != 0 || !verify.quiet) {
      const std::string line = render(core::verdict_line(file, result.verdict, marker)) + "\n";
      if (auto written = write_report(report_stream, line, status); !written) return written;
    }
    if (verify.print && file_status == 0) {
      if (auto written = write_report(core::Stream::output, result.content_part, status); !written)
        return written;
    }
  }
  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
