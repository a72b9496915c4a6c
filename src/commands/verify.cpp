// `verify`: checks each signed file against the trusted keys and reports one line per file, in
// the order given (or, with --format json, one JSON object per file). A file that fails, or
// cannot be read, does not stop the others; the status is the most serious seen.
#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/check_report.hpp"
#include "core/limit_file.hpp"
#include "core/log.hpp"
#include "core/progress.hpp"
#include "core/public_keys.hpp"
#include "core/verification.hpp"

namespace kestrov {
namespace {

// The configuration, never asked for a validator. With keys on the command line and files named
// it is needed only for `signature_start`, so a default file that is missing or cannot be read is
// no error. A run that names no file takes its files from `limit_files`: a default file that is
// missing is then a missing FILE (files_to_take says so), one that cannot be read an error.
// Otherwise it names the keys and must be there.
Result<std::optional<core::Config>> verify_config(const ConfigPath& config_file, bool keys_given,
                                                  bool files_named) {
  if (!files_named) return core::read_config_if_present(config_file, core::Validator::optional);
  if (keys_given) return core::read_config_if_readable(config_file, core::Validator::optional);
  auto config = core::read_config(config_file, core::Validator::optional);
  if (!config) return std::unexpected(config.error());
  return std::move(*config);
}

// What the report of one file says, in the run's format. Nothing for a file that passes
// under --quiet.
std::string file_report(const std::string& file, const core::Verification& result,
                        std::string_view marker, const Verify& verify) {
  const bool authentic = core::verdict_status(result.verdict) == 0;
  if (authentic && verify.quiet) return "";
  if (verify.format == ReportFormat::text) {
    return render(core::verdict_line(file, result.verdict, marker)) + "\n";
  }
  const std::string reason = core::verdict_reason(result.verdict, marker);
  const auto* verified = std::get_if<core::verdict::Authentic>(&result.verdict);
  return core::json_line({
      .file = file,
      .status = core::verdict_word(result.verdict),
      .fingerprint =
          verified ? std::optional<std::string_view>(verified->fingerprint) : std::nullopt,
      .reason = authentic ? std::nullopt : std::optional<std::string_view>(reason),
      .complaint = {},
      .error = {},
  });
}

}  // namespace

Outcome<void> run_verify(const ConfigPath& config_file, const Verify& verify) {
  if (verify.print) core::log_to_stderr();
  // A JSON report is data: no colour sequence may enter it.
  if (verify.format == ReportFormat::json) set_color_enabled(false);
  // Without FILE, a missing configuration is a missing FILE, which files_to_take reports.
  const auto config =
      verify_config(config_file, !verify.public_keys.empty(), !verify.files.empty());
  if (!config) return stop(config.error());
  const auto files = files_to_take(verify.files, *config, config_file);
  if (!files) return std::unexpected(files.error());
  const auto keys = core::trusted_keys(verify.public_keys, *config);
  if (!keys) return stop(keys.error());
  const std::string marker = *config ? marker_of(**config) : std::string(DEFAULT_SIGNATURE_START);

  // With --print, standard output carries the signed bytes and nothing else, so the report line
  // goes to standard error, like the log lines.
  const core::Stream report_stream = verify.print ? core::Stream::error : core::Stream::output;
  core::Progress progress({"verified", "failed"}, files->size(),
                          core::progress_wanted(verify.quiet, files->size()));
  progress.start();
  int status = 0;
  for (const std::string& file : *files) {
    const auto content = core::read_limit_file(file, core::LimitContent::bytes);
    if (!content) {
      status = most_serious_status(status, STATUS_FAILED);
      progress.clear();
      Outcome<void> reported;
      if (verify.format == ReportFormat::json) {
        const std::string reason = core::limit_file_reason(content.error());
        reported = write_report(report_stream,
                                core::json_line({.file = file,
                                                 .status = "error",
                                                 .fingerprint = {},
                                                 .reason = reason,
                                                 .complaint = {},
                                                 .error = {}}),
                                status);
      } else {
        reported = report_error(core::limit_file_failure(file, content.error()), status);
      }
      if (!reported) return reported;
      progress.advance(true);
      continue;
    }
    const core::Verification result = core::verify_content(*content, marker, *keys);
    const int file_status = core::verdict_status(result.verdict);
    status = most_serious_status(status, file_status);
    if (const std::string report = file_report(file, result, marker, verify); !report.empty()) {
      progress.clear();
      if (auto written = write_report(report_stream, report, status); !written) return written;
    }
    if (verify.print && file_status == 0) {
      if (auto written = write_report(core::Stream::output, result.content_part, status); !written)
        return written;
    }
    progress.advance(file_status != 0);
  }
  progress.clear();
  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
