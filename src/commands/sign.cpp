// `sign` and `template`: the two flows that validate a limit file and write it, signed or not.
//
// `sign -i` over several files signs each in place, as the one-file flow would, but with the
// validators running side by side as in `check`, one key opened once for all of them (when the
// first file has been accepted), and one line per file in their order: "FILE: signed",
// "FILE: unchanged" (the signed text is the file's bytes already: nothing is written),
// "FILE: REJECTED" or "Error: FILE: ...". A file that fails does not stop the others; what
// stops the run (the user's leaving, a key that does not open, no terminal to ask on) stops it
// at the next file due.
#include <algorithm>
#include <optional>
#include <vector>

#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
#include "core/batch.hpp"
#include "core/check_report.hpp"
#include "core/config.hpp"
#include "core/editor.hpp"
#include "core/key_destination.hpp"
#include "core/limit_file.hpp"
#include "core/log.hpp"
#include "core/review.hpp"
#include "core/save.hpp"
#include "core/script.hpp"
#include "core/signing.hpp"
#include "core/signing_key.hpp"
#include "os/process.hpp"
#include "text/display.hpp"

namespace kestrov {
namespace {

// A file of a run over several, from its reading to its line.
struct FileToSign {
  std::string bytes;  // as read: what "unchanged" compares with
  std::string text;   // its content part, as the validator judges it
  // It is a key, could not be read, or the signature question refused it.
  std::optional<Message> error;
};

class SignInPlace {
 public:
  SignInPlace(const core::Config& config, const std::vector<std::string>& files,
              const core::Questions& questions, core::KeySecrets& secrets)
      : config_(config),
        files_(files),
        questions_(questions),
        secrets_(secrets),
        marker_(marker_of(config)),
        keys_(core::configured_keys(config)),
        pending_(files.size()) {}

  Outcome<void> run() {
    const std::size_t jobs = std::min<std::size_t>(os::online_processors(), MAX_JOBS);
    core::validate_in_order(
        config_.schema_validator, files_.size(), jobs,
        [this](std::size_t index) { return text_of(index); },
        [this](std::size_t index, core::ValidationVerdict verdict) {
          return deliver(index, std::move(verdict));
        });
    if (ended_) {
      // Leaving keeps what was found before; Ctrl-C and errors speak for themselves.
      if (const auto* leave = std::get_if<UserExit>(&*ended_);
          leave != nullptr && leave->status == 0 && status_ != 0) {
        return std::unexpected(Stop{Reported{status_}});
      }
      return std::unexpected(*ended_);
    }
    if (status_ != 0) return std::unexpected(Stop{Reported{status_}});
    return {};
  }

 private:
  // Reads file `index` and asks about a signature found in it, just before its validator starts.
  std::optional<std::string> text_of(std::size_t index) {
    if (ended_) return std::nullopt;
    const std::string& file = files_[index];
    FileToSign& pending = pending_[index];
    // Refused before the text is reviewed, so that no one answers questions for nothing.
    if (auto refused = core::refuse_key_destination(file, keys_); !refused) {
      pending.error = refused.error();
      return std::nullopt;
    }
    auto content = core::read_limit_file(file, core::LimitContent::text);
    if (!content) {
      pending.error = core::limit_file_failure(file, content.error());
      return std::nullopt;
    }
    pending.bytes = std::move(*content);
    pending.text = pending.bytes;
    if (auto cut = core::cut_found_signature(pending.text, marker_, file, questions_); !cut) {
      if (const auto* refused = std::get_if<Message>(&cut.error())) {
        pending.error = *refused;
      } else {
        ended_ = cut.error();
      }
      return std::nullopt;
    }
    return pending.text;
  }

  bool deliver(std::size_t index, core::ValidationVerdict verdict) {
    if (ended_) return false;
    // The name as the lines show it; files_[index] is the path.
    const std::string file = text::display_line(files_[index]);
    FileToSign pending = std::move(pending_[index]);
    if (pending.error) return failed(*pending.error);
    if (const auto* failure = std::get_if<core::validation::Failed>(&verdict)) {
      return failed(error_message(file + ": " + render(failure->error)));
    }
    if (auto* rejected = std::get_if<core::validation::Rejected>(&verdict)) {
      auto reviewed = core::review_rejected_file(config_.schema_validator, pending.text, marker_,
                                                 files_[index], rejected->complaint, questions_);
      if (!reviewed) {
        if (std::holds_alternative<Reported>(reviewed.error())) {
          // No one to ask: the complaint goes in the report, as check writes it.
          return report(core::rejected_block(files_[index], rejected->complaint), STATUS_REJECTED);
        }
        ended_ = reviewed.error();
        return false;
      }
      if (*reviewed == core::Review::skipped) {
        return report(render(ColoredText{file + ": REJECTED", Color::red}) + "\n", STATUS_REJECTED);
      }
    }
    return sign_and_save(files_[index], file, pending);
  }

  // Signs the accepted text of the file at `path`, named `file` in its line, and writes it back
  // unless it is what the file holds already.
  bool sign_and_save(const std::string& path, const std::string& file, const FileToSign& pending) {
    if (!key_) {
      auto key = core::SigningKey::open(config_.signing_key, {secrets_, questions_});
      if (!key) {
        ended_ = key.error();
        return false;
      }
      key_.emplace(std::move(*key));
    }
    auto signed_content = core::sign_content(pending.text, marker_, *key_);
    if (!signed_content) return failed(error_message(file + ": " + render(signed_content.error())));
    if (*signed_content == pending.bytes) return report(file + ": unchanged\n", 0);
    // The file is the one the text was read from: replaced without a question.
    if (auto saved = core::save_content(path, *signed_content, core::ExistingFile::overwrite,
                                        questions_, keys_);
        !saved) {
      if (const auto* error = std::get_if<Message>(&saved.error()))
        return failed(error_message(file + ": " + render(*error)));
      ended_ = saved.error();
      return false;
    }
    return report(render(ColoredText{file + ": signed", Color::green}) + "\n", 0);
  }

  // The line of a file, and its status; false when the report cannot be written, which ends the
  // run there.
  bool report(const std::string& line, int status) {
    status_ = most_serious_status(status_, status);
    return written(write_report(core::Stream::output, line, status_));
  }

  bool failed(const Message& error) {
    status_ = most_serious_status(status_, STATUS_FAILED);
    return written(report_error(error, status_));
  }

  bool written(Outcome<void> write) {
    if (write) return true;
    ended_ = write.error();
    return false;
  }

  const core::Config& config_;
  const std::vector<std::string>& files_;
  const core::Questions& questions_;
  core::KeySecrets& secrets_;
  const std::string marker_;
  const std::vector<std::string> keys_;  // what no file of the run may be (core/key_destination)
  std::vector<FileToSign> pending_;
  std::optional<core::SigningKey> key_;
  std::optional<Stop> ended_;  // what stopped the run before its end
  int status_ = 0;
};

}  // namespace

Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign, core::KeySecrets& secrets) {
  // When standard output carries the signed file, it carries nothing else: the log lines and
  // the report go to standard error.
  const bool to_stdout = !sign.inline_editing && sign.output == STANDARD_OUTPUT;
  if (to_stdout) core::log_to_stderr();
  const core::Questions questions(sign.unattended, core::terminal_prompter());
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());
  if (sign.files.size() > 1) return SignInPlace(*config, sign.files, questions, secrets).run();

  const std::string& file = sign.files.front();
  // Refused before the text is reviewed, so that no one answers questions for nothing.
  const std::vector<std::string> keys = core::configured_keys(*config);
  const std::string& destination = sign.inline_editing ? file : sign.output;
  if (auto refused = core::refuse_key_destination(destination, keys); !refused)
    return stop(refused.error());

  auto content = core::read_limit_file(file, core::LimitContent::text);
  if (!content) return stop(core::limit_file_failure(content.error()));

  const std::string marker = marker_of(*config);
  if (auto valid =
          core::validate_content(config->schema_validator, *content, marker, file, questions);
      !valid) {
    return std::unexpected(valid.error());
  }

  const auto key = core::SigningKey::open(config->signing_key, {secrets, questions});
  if (!key) return std::unexpected(key.error());
  auto signed_content = core::sign_content(*content, marker, *key);
  if (!signed_content) return stop(signed_content.error());

  const auto existing =
      sign.inline_editing ? core::ExistingFile::overwrite : core::ExistingFile::ask;
  if (auto saved = core::save_content(destination, *signed_content, existing, questions, keys);
      !saved) {
    return std::unexpected(saved.error());
  }

  auto reported = report_success("Signed file", to_stdout);
  // Built only when it is printed: it would copy the whole signed content.
  if (core::debug_enabled())
    core::log_debug(TARGET_MAIN, "\n" + text::display_block(*signed_content));
  return reported;
}

Outcome<void> run_template(const ConfigPath& config_file, const Template& templ,
                           core::KeySecrets& secrets) {
  const bool to_stdout = templ.output == STANDARD_OUTPUT;  // as for sign
  if (to_stdout) core::log_to_stderr();
  const core::Questions questions(templ.unattended, core::terminal_prompter());
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());
  if (!config->template_generator) {
    return stop(error_message("No example generator configured ('template_generator')"));
  }
  const std::vector<std::string> keys = core::configured_keys(*config);
  if (auto refused = core::refuse_key_destination(templ.output, keys); !refused)
    return stop(refused.error());

  auto content = core::generate_template(*config->template_generator);
  if (!content) return stop(content.error());

  if (templ.edit) {
    auto edited = core::edit_content(*content);
    if (!edited) return stop(edited.error());
    content = std::move(edited);
  }

  const std::string marker = marker_of(*config);
  if (auto valid =
          core::validate_content(config->schema_validator, *content, marker, "", questions);
      !valid) {
    return std::unexpected(valid.error());
  }

  if (templ.sign) {
    const auto key = core::SigningKey::open(config->signing_key, {secrets, questions});
    if (!key) return std::unexpected(key.error());
    auto signed_content = core::sign_content(*content, marker, *key);
    if (!signed_content) return stop(signed_content.error());
    content = std::move(signed_content);
  }

  if (auto saved =
          core::save_content(templ.output, *content, core::ExistingFile::ask, questions, keys);
      !saved) {
    return std::unexpected(saved.error());
  }

  return report_success("Saved template limit file", to_stdout);
}

}  // namespace kestrov
