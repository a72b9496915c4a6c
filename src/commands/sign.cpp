// `sign` and `template`: the two flows that validate a limit file and write it, signed or not.
#include "commands/commands.hpp"
#include "commands/common.hpp"
#include "constants.hpp"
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
#include "text/display.hpp"

namespace kestrov {

Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign, core::KeySecrets& secrets) {
  // When standard output carries the signed file, it carries nothing else: the log lines and
  // the report go to standard error.
  const bool to_stdout = !sign.inline_editing && sign.output == STANDARD_OUTPUT;
  if (to_stdout) core::log_to_stderr();
  const core::Questions questions(sign.unattended, core::terminal_prompter());
  auto config = core::read_config(config_file);
  if (!config) return stop(config.error());

  // Refused before the text is reviewed, so that no one answers questions for nothing.
  const std::vector<std::string> keys = core::configured_keys(*config);
  const std::string& destination = sign.inline_editing ? sign.file : sign.output;
  if (auto refused = core::refuse_key_destination(destination, keys); !refused)
    return stop(refused.error());

  auto content = core::read_limit_file(sign.file, core::LimitContent::text);
  if (!content) return stop(core::limit_file_failure(content.error()));

  const std::string marker = marker_of(*config);
  if (auto valid =
          core::validate_content(config->schema_validator, *content, marker, sign.file, questions);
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
