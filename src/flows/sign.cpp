// `sign` and `template`: the two flows that validate a limit file and write it, signed or not.
#include "flows.hpp"

#include <cerrno>

#include "constants.hpp"
#include "flows/common.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "utils/config.hpp"
#include "utils/editor.hpp"
#include "utils/log.hpp"
#include "utils/review.hpp"
#include "utils/save.hpp"
#include "utils/script.hpp"
#include "utils/signing.hpp"

namespace kestrov {
namespace {

utils::Answers answers_of(const Unattended& unattended) {
  return {.yes = unattended.yes, .no_input = unattended.no_input};
}

}  // namespace

// Reads, validates, signs and saves in that order, each step only once the one before has
// succeeded, so content that validation turns down is neither signed nor written.
Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign) {
  const utils::Answers answers = answers_of(sign.unattended);
  auto config = utils::read_config(config_file);
  if (!config) return stop(config.error());

  auto content = platform::read_file(sign.file, MAX_LIMIT_FILE_SIZE);
  // The read is tested first because *content may be used only when it succeeded. Text that is not
  // UTF-8 ends with the same bare message as a failed read.
  if (!content || !platform::is_valid_utf8(*content)) {
    // Only a file too large says why; every other failure keeps the bare message.
    const std::string why =
        !content && content.error() == EFBIG ? ": " + platform::system_error_text(EFBIG) : "";
    return stop(error_message("Failed to read limit file" + why));
  }

  const std::string marker = marker_of(*config);
  if (auto valid =
          utils::validate_content(config->schema_validator, *content, marker, sign.file, answers);
      !valid) {
    // Handed on without stop(), unlike the plain messages, so the ending that validation chose
    // reaches the caller unchanged.
    return std::unexpected(valid.error());
  }

  auto signed_content = utils::sign_content(*content, marker, config->signing_key);
  if (!signed_content) return stop(signed_content.error());

  // With inline editing the input file is also the destination, and sign.output is ignored.
  const std::string& destination = sign.inline_editing ? sign.file : sign.output;
  if (auto saved = utils::save_content(destination, *signed_content, sign.inline_editing, answers);
      !saved) {
    return std::unexpected(saved.error());
  }

  report_success("Signed file");
  // Built only when it is printed: it would copy the whole signed content.
  if (utils::log_enabled(utils::Level::debug)) utils::log_debug(TARGET_MAIN, "\n" + *signed_content);
  return {};
}

// One variable, `content`, carries the text through every step. Editing comes before validation so
// that the user's changes are judged too, and signing comes after it so that only accepted text
// gets a signature.
Outcome<void> run_template(const ConfigPath& config_file, const Template& templ) {
  const utils::Answers answers = answers_of(templ.unattended);
  auto config = utils::read_config(config_file);
  if (!config) return stop(config.error());
  // Tested before the generator is dereferenced below.
  if (!config->template_generator) {
    return stop(error_message("No example generator configured ('template_generator')"));
  }

  auto content = utils::generate_template(*config->template_generator);
  if (!content) return stop(content.error());

  if (templ.edit) {
    auto edited = utils::edit_content(*content);
    if (!edited) return stop(edited.error());
    content = std::move(edited);
  }

  const std::string marker = marker_of(*config);
  if (auto valid = utils::validate_content(config->schema_validator, *content, marker, "", answers);
      !valid) {
    return std::unexpected(valid.error());
  }

  // Without this option the validated text is saved unsigned and the signing key is not used.
  if (templ.sign) {
    auto signed_content = utils::sign_content(*content, marker, config->signing_key);
    if (!signed_content) return stop(signed_content.error());
    content = std::move(signed_content);
  }

  // The inline flag is fixed to false, as a template has no input file to write back to.
  if (auto saved = utils::save_content(templ.output, *content, false, answers); !saved) {
    return std::unexpected(saved.error());
  }

  report_success("Saved template limit file");
  return {};
}

}  // namespace kestrov
