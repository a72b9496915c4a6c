// `check`: validates many limit files without asking anything, up to --jobs validators at once,
// and reports one block per file in the order given (or, with --format json, one JSON object per
// file). A file that cannot be read or checked does not stop the others; the status is the most
// serious seen.
//
// With --verify, a file's authenticity is decided first, exactly as `verify` decides it, and the
// file is validated all the same: its block then says everything that is wrong with it (the
// NOT SIGNED or BAD SIGNATURE line, then the REJECTED block), and the OK line, naming the key,
// only stands for a file that passes both.
//
// With --changed, the files named are what a change touched (a pre-commit hook's staged paths),
// and only the limit files among them are checked (those it removed have nothing to check), or
// every limit file when the change touches what judges them all (core/limit_files.hpp).
#include <algorithm>
#include <optional>
#include <vector>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/batch.hpp"
#include "core/check_report.hpp"
#include "core/config.hpp"
#include "core/limit_file.hpp"
#include "core/limit_files.hpp"
#include "core/progress.hpp"
#include "core/public_keys.hpp"
#include "core/signature.hpp"
#include "core/verification.hpp"
#include "os/files.hpp"
#include "os/process.hpp"
#include "text/display.hpp"

namespace kestrov {
namespace {

// What is known of a file before its validator runs, and what went wrong with checking it.
struct FileCheck {
  // It could not be read, is not UTF-8, or its validator could not be run: the "Error: " line
  // of a text report, and the reason of a JSON one.
  std::optional<Message> error;
  std::string error_reason;
  std::optional<core::Verdict> authenticity;  // with --verify
};

void fail(FileCheck& check, const std::string& file, const core::LimitFileError& error) {
  check.error = core::limit_file_failure(file, error);
  check.error_reason = core::limit_file_reason(error);
}

// The text of `file` that the validator judges: its content part, read as `sign` reads it. With
// `keys`, its authenticity is decided first, on the bytes as read, so that the verdict is
// verify's whatever the encoding.
std::optional<std::string> text_to_validate(
    const std::string& file, const std::string& marker,
    const std::optional<std::vector<core::TrustedKey>>& keys, FileCheck& check) {
  auto content = core::read_limit_file(file, core::LimitContent::bytes);
  if (!content) {
    fail(check, file, content.error());
    return std::nullopt;
  }
  std::string content_part;
  if (keys) {
    core::Verification verification = core::verify_content(*content, marker, *keys);
    check.authenticity = std::move(verification.verdict);
    content_part = std::move(verification.content_part);
  } else {
    content_part = core::split_signature(*content, marker).content_part;
  }
  if (auto not_text = core::text_error(*content)) {
    fail(check, file, *not_text);
    return std::nullopt;
  }
  return content_part;
}

// The status of a file: the most serious of its authenticity, its validation and its error.
int status_of(const FileCheck& known, const core::ValidationVerdict& validation) {
  int status = known.authenticity ? core::verdict_status(*known.authenticity) : 0;
  if (known.error) status = most_serious_status(status, STATUS_FAILED);
  if (std::holds_alternative<core::validation::Rejected>(validation))
    status = most_serious_status(status, STATUS_REJECTED);
  return status;
}

// The block of a file in a text report, on standard output; its error goes to standard error
// apart from it.
std::string text_block(const std::string& file, const FileCheck& known,
                       const core::ValidationVerdict& validation, const std::string& marker,
                       bool quiet) {
  std::string block;
  const bool authentic = !known.authenticity || core::verdict_status(*known.authenticity) == 0;
  if (!authentic) block += render(core::verdict_line(file, *known.authenticity, marker)) + "\n";
  if (const auto* rejected = std::get_if<core::validation::Rejected>(&validation)) {
    block += core::rejected_block(file, rejected->complaint);
  } else if (status_of(known, validation) == 0 && !quiet) {
    const ColoredText ok = known.authenticity
                               ? core::verdict_line(file, *known.authenticity, marker)
                               : core::accepted_line(file);
    block += render(ok) + "\n";
  }
  return block;
}

// The record of a file in a JSON report: its most serious status with its reason, and what that
// status stands in front of.
std::string json_record(const std::string& file, const FileCheck& known,
                        const core::ValidationVerdict& validation, const std::string& marker,
                        bool quiet) {
  const auto* rejected = std::get_if<core::validation::Rejected>(&validation);
  const std::optional<std::string_view> complaint =
      rejected ? std::optional<std::string_view>(rejected->complaint.text) : std::nullopt;
  const std::optional<std::string_view> error =
      known.error ? std::optional<std::string_view>(known.error_reason) : std::nullopt;
  core::FileRecord record{
      .file = file, .status = "ok", .fingerprint = {}, .reason = {}, .complaint = {}, .error = {}};
  std::string signature_reason;
  if (known.authenticity) {
    if (const auto* verified = std::get_if<core::verdict::Authentic>(&*known.authenticity)) {
      record.fingerprint = verified->fingerprint;
    } else {
      signature_reason = core::verdict_reason(*known.authenticity, marker);
      record.status = core::verdict_word(*known.authenticity);
      record.reason = signature_reason;
      record.complaint = complaint;
      record.error = error;
      return core::json_line(record);
    }
  }
  if (complaint) {
    record.status = "rejected";
    record.reason = complaint;
    record.complaint = complaint;  // where a program finds it, whatever the status
    record.error = error;
  } else if (error) {
    record.status = "error";
    record.reason = error;
  } else if (quiet) {
    return "";
  }
  return core::json_line(record);
}

// The configuration. The validator comes from it, so it is needed even when -k names the keys;
// only a run that names no file may do without one, and then it lacks its FILE and says so.
Result<std::optional<core::Config>> check_config(const ConfigPath& config_file, bool named) {
  if (!named) return read_config_if_present(config_file);
  auto config = core::read_config(config_file);
  if (!config) return std::unexpected(config.error());
  return std::move(*config);
}

// The files of the run: those named, every limit file, or, with --changed, what the change
// touches of them.
Outcome<std::vector<std::string>> files_of_run(const ConfigPath& config_file, const Check& check,
                                               const std::optional<core::Config>& config) {
  if (!check.changed) return files_to_take(check.files, config, config_file);
  if (!config->limit_files) {
    return stop(error_message("check --changed needs limit_files in the config file"));
  }
  const auto place = core::ConfigPlace::of(config_file);
  if (!place) return stop(place.error());
  const std::vector<std::string> no_keys;
  core::ChangeScope scope = core::scope_of_change(*config, *place, check.files,
                                                  check.verify ? check.public_keys : no_keys);
  if (!scope.everything) {
    // A limit file that the change removed has nothing left to check (a list of changed paths
    // from `git diff --name-only` names it).
    std::erase_if(scope.files, [](const std::string& file) {
      const auto found = os::look_up_path(file);
      return found && !*found;
    });
    return std::move(scope.files);
  }
  auto files = core::find_limit_files(*config->limit_files, *place);
  if (!files) return stop(files.error());
  return std::move(*files);
}

}  // namespace

Outcome<void> run_check(const ConfigPath& config_file, const Check& check) {
  // A JSON report is data: no colour sequence may enter it.
  if (check.format == ReportFormat::json) set_color_enabled(false);
  const auto config = check_config(config_file, !check.files.empty() || check.changed);
  if (!config) return stop(config.error());
  const auto files = files_of_run(config_file, check, *config);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) return {};

  std::optional<std::vector<core::TrustedKey>> keys;
  if (check.verify) {
    auto trusted = core::trusted_keys(check.public_keys, *config);
    if (!trusted) return stop(trusted.error());
    keys = std::move(*trusted);
  }
  const std::string marker = marker_of(**config);
  const std::size_t jobs =
      check.jobs.value_or(std::min<std::size_t>(os::online_processors(), MAX_JOBS));

  std::vector<FileCheck> checks(files->size());
  core::Progress progress({"checked", "rejected"}, files->size(),
                          core::progress_wanted(check.quiet, files->size()));
  progress.start();
  int status = 0;
  std::optional<Stop> stopped;  // the report could not be written: the run ends there
  const auto text_of = [&](std::size_t index) {
    return text_to_validate((*files)[index], marker, keys, checks[index]);
  };
  const auto deliver = [&](std::size_t index, core::ValidationVerdict validation) {
    const std::string& file = (*files)[index];
    FileCheck& known = checks[index];
    if (const auto* failed = std::get_if<core::validation::Failed>(&validation)) {
      known.error = error_message(text::display_line(file) + ": " + render(failed->error));
      known.error_reason = failed->error.text;
    }
    const int file_status = status_of(known, validation);
    const bool json = check.format == ReportFormat::json;
    const std::string report = json ? json_record(file, known, validation, marker, check.quiet)
                                    : text_block(file, known, validation, marker, check.quiet);
    if (!report.empty() || (known.error && !json)) progress.clear();
    status = most_serious_status(status, file_status);
    Outcome<void> reported = write_report(core::Stream::output, report, status);
    if (reported && known.error && !json) reported = report_error(*known.error, status);
    known = {};
    if (!reported) {
      stopped = reported.error();
      return false;
    }
    progress.advance(file_status != 0);
    return true;
  };
  core::validate_in_order((*config)->schema_validator, files->size(), jobs, text_of, deliver);
  progress.clear();
  if (stopped) return std::unexpected(*stopped);

  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
