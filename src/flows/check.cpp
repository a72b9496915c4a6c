// `check`: validates many limit files without asking anything, up to --jobs validators at once,
// and reports one block per file in the order given. A file that cannot be read or checked does
// not stop the others; the status is the most serious seen.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "constants.hpp"
#include "flows.hpp"
#include "flows/common.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "utils/batch.hpp"
#include "utils/check_report.hpp"
#include "utils/config.hpp"
#include "utils/signature.hpp"

namespace kestrov {
namespace {

void report_error(const Message& message) {
  (void)platform::write_all(STDERR_FILENO, "Error: " + render(message) + "\n");
}

// What is known of a file before its validator runs.
struct FileCheck {
  std::optional<Message> error;  // it could not be read, or is not UTF-8: no validator runs
};

// The text of `file` that the validator judges: its content part, read as `sign` reads it.
std::optional<std::string> content_part(const std::string& file, const std::string& marker, FileCheck& check) {
  auto content = platform::read_file(file, MAX_LIMIT_FILE_SIZE);
  if (!content) {
    check.error = error_message(file + ": " + platform::system_error_text(content.error()));
    return std::nullopt;
  }
  if (auto fault = platform::find_utf8_error(*content)) {
    check.error = error_message(file + ": not UTF-8 text: " + platform::describe(*fault));
    return std::nullopt;
  }
  return utils::split_signature(*content, marker).content_part;
}

}  // namespace

Outcome<void> run_check(const ConfigPath& config_file, const Check& check) {
  auto config = utils::read_config(config_file);
  if (!config) return stop(config.error());
  const std::string marker = marker_of(*config);
  const std::size_t jobs = check.jobs.value_or(std::min<std::size_t>(platform::online_processors(), MAX_JOBS));

  std::vector<FileCheck> checks(check.files.size());
  int status = 0;
  const auto text_of = [&](std::size_t index) { return content_part(check.files[index], marker, checks[index]); };
  const auto deliver = [&](std::size_t index, std::optional<Result<utils::ScriptOutcome>> verdict) {
    const std::string& file = check.files[index];
    FileCheck& known = checks[index];
    std::string report;
    int file_status = 0;
    if (known.error) {
      file_status = STATUS_FAILED;
    } else if (!*verdict) {
      known.error = error_message(file + ": " + render(verdict->error()));
      file_status = STATUS_FAILED;
    } else if (const auto* rejected = std::get_if<utils::Failure>(&**verdict)) {
      report += utils::rejected_block(file, rejected->message);
      file_status = STATUS_REJECTED;
    } else if (!check.quiet) {
      report += render(utils::accepted_line(file)) + "\n";
    }
    (void)platform::write_all(STDOUT_FILENO, report);
    if (known.error) report_error(*known.error);
    status = most_serious_status(status, file_status);
    known = {};
  };
  utils::validate_in_order(config->schema_validator, check.files.size(), jobs, text_of, deliver);

  if (status != 0) return std::unexpected(Stop{Reported{status}});
  return {};
}

}  // namespace kestrov
