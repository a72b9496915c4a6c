// `sign` and `template`: the two flows that validate a limit file and write it, signed or not.
#include "commands/commands.hpp"

#include <cerrno>

#include "constants.hpp"
#include "commands/common.hpp"
#include "os/files.hpp"
#include "text/utf8.hpp"
#include "core/config.hpp"
#include "core/editor.hpp"
#include "core/log.hpp"
#include "core/review.hpp"
#include "core/save.hpp"
#include "core/script.hpp"
#include "core/signing.hpp"

namespace kestrov {
namespace {

core::Answers answers_of(const Unattended& unattended) {
  return {.yes = unattended.yes, .no_input = unattended.no_input};
}

}  // namespace

Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign) {
  const core::Answers answers = answers_of(sign.unattended);
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());

  auto content = os::read_file(sign.file, MAX_LIMIT_FILE_SIZE);
  if (!content || !text::is_valid_utf8(*content)) {
    // Only a file too large says why; every other failure keeps the bare message.
    const std::string why = !content && content.error() == os::Errno{EFBIG}
                                ? ": " + os::system_error_text(content.error())
                                : "";
    return stop(error_message("Failed to read limit file" + why));
  }

  const std::string marker = marker_of(*config);
  if (auto valid =
          core::validate_content(config->schema_validator, *content, marker, sign.file, answers);
      !valid) {
    return std::unexpected(valid.error());
  }

  auto signed_content = core::sign_content(*content, marker, config->signing_key);
  if (!signed_content) return stop(signed_content.error());

  const std::string& destination = sign.inline_editing ? sign.file : sign.output;
  if (auto saved = core::save_content(destination, *signed_content, sign.inline_editing, answers);
      !saved) {
    return std::unexpected(saved.error());
  }

  report_success("Signed file");
  // Built only when it is printed: it would copy the whole signed content.
  if (core::log_enabled(core::Level::debug)) core::log_debug(TARGET_MAIN, "\n" + *signed_content);
  return {};
}

Outcome<void> run_template(const ConfigPath& config_file, const Template& templ) {
  const core::Answers answers = answers_of(templ.unattended);
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());
  if (!config->template_generator) {
    return stop(error_message("No example generator configured ('template_generator')"));
  }

  auto content = core::generate_template(*config->template_generator);
  if (!content) return stop(content.error());

  if (templ.edit) {
    auto edited = core::edit_content(*content);
    if (!edited) return stop(edited.error());
    content = std::move(edited);
  }

  const std::string marker = marker_of(*config);
  if (auto valid = core::validate_content(config->schema_validator, *content, marker, "", answers);
      !valid) {
    return std::unexpected(valid.error());
  }

  if (templ.sign) {
    auto signed_content = core::sign_content(*content, marker, config->signing_key);
    if (!signed_content) return stop(signed_content.error());
    content = std::move(signed_content);
  }

  if (auto saved = core::save_content(templ.output, *content, false, answers); !saved) {
    return std::unexpected(saved.error());
  }

  report_success("Saved template limit file");
  return {};
}

}  // namespace kestrov
