#include "utils/review.hpp"

#include <unistd.h>

#include <array>

#include "constants.hpp"
#include "platform/files.hpp"
#include "utils/editor.hpp"
#include "utils/log.hpp"
#include "utils/script.hpp"
#include "utils/signature.hpp"

namespace kestrov::utils {
namespace {

constexpr int INTERRUPTED_STATUS = 130;  // the shell's status for a run ended by SIGINT

}  // namespace

std::string rejection_text(const Message& complaint) {
  return "\n" + paint("File is invalid", Color::yellow) + "\n" + render(complaint);
}

Stop interaction_stop(const platform::PromptError& error) {
  if (error.interrupted) return UserExit{INTERRUPTED_STATUS};
  return error_message("Failed to interact with user: " + error.reason);
}

Outcome<void> validate_content(const std::string& validator, std::string& content, std::string_view marker) {
  auto [working, signature_text] = split_signature(content, marker);

  // Asked once, about the text as read: a marker that a later edit adds cuts the text without
  // a question.
  if (signature_text) {
    auto replace = platform::confirm("Signature found in file. Do you want to replace it?", true);
    if (!replace) return std::unexpected(interaction_stop(replace.error()));
    if (!*replace) return std::unexpected(Stop{UserExit{0}});
  }

  for (;;) {
    // The validator's standard output says nothing about the verdict: checked, never kept.
    auto verdict = run_python_script(validator, working, std::nullopt, OutputUse::discard);
    if (!verdict) return std::unexpected(Stop{verdict.error()});
    const auto* rejected = std::get_if<Failure>(&*verdict);
    if (rejected == nullptr) {
      log_debug(TARGET_UTILS, "File is valid");
      content = std::move(working);
      return {};
    }

    const std::string rejection = rejection_text(rejected->message);
    const std::string prompt = rejection + "\n\n" + paint("Choose an option", Color::blue);
    const std::array<std::string, 2> items{"Edit file", "Exit"};
    auto choice = platform::select(prompt, items, 0);
    if (!choice) {
      // Without the menu the complaint would be lost, and it is what the user needs to see.
      if (!choice.error().shown) (void)platform::write_all(STDERR_FILENO, rejection + "\n");
      return std::unexpected(interaction_stop(choice.error()));
    }
    if (!*choice || **choice == 1) {
      log_debug(TARGET_UTILS, "Exiting");
      return std::unexpected(Stop{UserExit{0}});
    }

    auto edited = edit_content(working);
    if (!edited) return std::unexpected(Stop{edited.error()});
    // Signing cuts the text at the marker again, so the validator must judge it cut already:
    // what it accepts is then exactly what is signed or saved.
    auto cut = split_signature(*edited, marker);
    if (cut.signature_text) log_debug(TARGET_UTILS, "Edited text cut at the signature marker");
    working = std::move(cut.content_part);
  }
}

}  // namespace kestrov::utils
