// `check`: validates many limit files without asking anything, up to --jobs validators at once,
// and reports one block per file in the order given. A file that cannot be read or checked does
// not stop the others; the status is the most serious seen.
//
// With --verify, a file's authenticity is decided first, exactly as `verify` decides it, and the
// file is validated all the same: its block then says everything that is wrong with it (the
// NOT SIGNED or BAD SIGNATURE line, then the REJECTED block), and the OK line, naming the key,
// only stands for a file that passes both.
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
#include "core/public_keys.hpp"
#include "core/signature.hpp"
#include "core/verification.hpp"
#include "os/process.hpp"
#include "text/display.hpp"

namespace kestrov {
namespace {

// What is known of a file before its validator runs.
struct FileCheck {
  std::optional<Message> error;  // it could not be read, or is not UTF-8: no validator runs
  std::optional<core::Verdict> authenticity;  // with --verify
};

// The text of `file` that the validator judges: its content part, read as `sign` reads it. With
// `keys`, its authenticity is decided first, on the bytes as read, so that the verdict is
// verify's whatever the encoding.
std::optional<std::string> text_to_validate(
    const std::string& file, const std::string& marker,
    const std::optional<std::vector<core::TrustedKey>>& keys, FileCheck& check) {
  auto content = core::read_limit_file(file, core::LimitContent::bytes);
  if (!content) {
    check.error = core::limit_file_failure(file, content.error());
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
    check.error = core::limit_file_failure(file, *not_text);
    return std::nullopt;
  }
  return content_part;
}

}  // namespace

Outcome<void> run_check(const ConfigPath& config_file, const Check& check) {
  // The validator comes from the configuration, so it is needed even when -k names the keys.
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());
  std::optional<std::vector<core::TrustedKey>> keys;
  if (check.verify) {
    auto trusted = core::trusted_keys(check.public_keys, *config);
    if (!trusted) return stop(trusted.error());
    keys = std::move(*trusted);
  }
  const std::string marker = marker_of(*config);
  const std::size_t jobs =
      check.jobs.value_or(std::min<std::size_t>(os::online_processors(), MAX_JOBS));

  std::vector<FileCheck> checks(check.files.size());
  int status = 0;
  std::optional<Stop> stopped;  // the report could not be written: the run ends there
  const auto text_of = [&](std::size_t index) {
    return text_to_validate(check.files[index], marker, keys, checks[index]);
  };
  const auto deliver = [&](std::size_t index, core::ValidationVerdict validation) {
    const std::string& file = check.files[index];
    FileCheck& known = checks[index];
    std::string report;
    int file_status = 0;
    if (known.authenticity && core::verdict_status(*known.authenticity) != 0) {
      file_status = core::verdict_status(*known.authenticity);
      report += render(core::verdict_line(file, *known.authenticity, marker)) + "\n";
    }
    if (std::holds_alternative<core::validation::NotRun>(validation)) {
      file_status = most_serious_status(file_status, STATUS_FAILED);
    } else if (const auto* failed = std::get_if<core::validation::Failed>(&validation)) {
      known.error = error_message(text::display_line(file) + ": " + render(failed->error));
      file_status = most_serious_status(file_status, STATUS_FAILED);
    } else if (const auto* rejected = std::get_if<core::validation::Rejected>(&validation)) {
      report += core::rejected_block(file, rejected->complaint);
      file_status = most_serious_status(file_status, STATUS_REJECTED);
    } else if (file_status == 0 && !check.quiet) {
      const ColoredText ok = known.authenticity
                                 ? core::verdict_line(file, *known.authenticity, marker)
                                 : core::accepted_line(file);
      report += render(ok) + "\n";
    }
    status = most_serious_status(status, file_status);
    Outcome<void> reported = write_report(core::Stream::output, report, status);
    if (reported && known.error) reported = report_error(*known.error, status);
    known = {};
    if (!reported) stopped = reported.error();
    return reported.has_value();
  };
  core::validate_in_order(config->schema_validator, check.files.size(), jobs, text_of, deliver);
  if (stopped) return std::unexpected(*stopped);

  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
