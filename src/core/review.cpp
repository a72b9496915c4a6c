#include "core/review.hpp"

#include <unistd.h>

#include <array>

#include "constants.hpp"
#include "os/files.hpp"
#include "core/editor.hpp"
#include "core/log.hpp"
#include "core/script.hpp"
#include "core/signature.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view SIGNATURE_QUESTION =
    "Signature found in file. Do you want to replace it?";

// Whether a signature found in the text may be replaced: asked once, about the text as read (a
// marker that a later edit adds cuts the text without a question), unless `answers` decide.
Outcome<void> replace_signature(std::string_view source, const Answers& answers) {
  if (answers.yes) {
    (void)os::write_all(STDERR_FILENO,
                        os::confirmation_report(SIGNATURE_QUESTION, os::Answer::yes));
    return {};
  }
  if (answers.no_input) {
    const std::string found = source.empty()
                                  ? std::string("Signature found in the generated template")
                                  : "Signature found in file: " + std::string(source);
    return std::unexpected(Stop{error_message(found + " (pass --yes to replace it)")});
  }
  auto replace = os::confirm(SIGNATURE_QUESTION, os::Answer::yes);
  if (!replace) return std::unexpected(interaction_stop(replace.error()));
  if (*replace == os::Answer::no) return std::unexpected(Stop{UserExit{0}});
  return {};
}

}  // namespace

std::string rejection_text(const Message& complaint) {
  return "\n" + paint("File is invalid", Color::yellow) + "\n" + render(complaint);
}

Stop interaction_stop(const os::PromptError& error) {
  if (error.interrupted) return UserExit{STATUS_INTERRUPTED};
  return error_message("Failed to interact with user: " + error.reason);
}

Outcome<void> validate_content(const std::string& validator, std::string& content,
                               std::string_view marker, std::string_view source,
                               const Answers& answers) {
  // The text under review is `content` itself, cut where it lies rather than copied.
  if (cut_to_content_part(content, marker)) {
    if (auto replace = replace_signature(source, answers); !replace) return replace;
  }

  for (;;) {
    // The validator's standard output says nothing about the verdict: checked, never kept.
    auto verdict = run_python_script(validator, content, std::nullopt, OutputUse::discard);
    if (!verdict) return std::unexpected(Stop{verdict.error()});
    const auto* rejected = std::get_if<Failure>(&*verdict);
    if (rejected == nullptr) {
      log_debug(TARGET_UTILS, "File is valid");
      return {};
    }

    const std::string rejection = rejection_text(rejected->message);
    if (answers.no_input) {
      // Nothing to choose without a person: the complaint is all there is to say.
      (void)os::write_all(STDERR_FILENO, rejection + "\n");
      return std::unexpected(Stop{Reported{STATUS_REJECTED}});
    }
    const std::string prompt = rejection + "\n\n" + paint("Choose an option", Color::blue);
    const std::array<std::string, 2> items{"Edit file", "Exit"};
    auto choice = os::select(prompt, items, 0);
    if (!choice) {
      // Without the menu the complaint would be lost, and it is what the user needs to see.
      if (!choice.error().shown) (void)os::write_all(STDERR_FILENO, rejection + "\n");
      return std::unexpected(interaction_stop(choice.error()));
    }
    if (!*choice || **choice == 1) {
      log_debug(TARGET_UTILS, "Exiting");
      return std::unexpected(Stop{UserExit{0}});
    }

    auto edited = edit_content(content);
    if (!edited) return std::unexpected(Stop{edited.error()});
    // Signing cuts the text at the marker again, so the validator must judge it cut already:
    // what it accepts is then exactly what is signed or saved.
    if (cut_to_content_part(*edited, marker)) log_debug(TARGET_UTILS, "Edited text cut at the signature marker");
    content = std::move(*edited);
  }
}

}  // namespace kestrov::core
