#include "core/review.hpp"

#include "constants.hpp"
#include "core/editor.hpp"
#include "core/log.hpp"
#include "core/script.hpp"
#include "core/signature.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// Whether a signature found in the text may be replaced: asked once, about the text as read (a
// marker that a later edit adds cuts the text without a question).
Outcome<void> replace_signature(std::string_view source, const Questions& questions) {
  const std::string found = source.empty()
                                ? std::string("Signature found in the generated template")
                                : "Signature found in file: " + text::display_line(source);
  const std::string question = "Signature found in file. Do you want to replace it?";
  const std::string named = source.empty() ? "the generated template" : text::display_line(source);
  auto replace = questions.ask(Question<Confirmation>{
      .prompt = {question, os::Answer::yes},
      .safe_answer = os::Answer::yes,
      .refusal = {"", error_message(found + " (pass --yes to replace it)")},
      .unshown_text = question + " (" + named + ")\n",
      .hint = "pass --yes to replace it, or --no-input to refuse without asking",
  });
  if (!replace) return std::unexpected(replace.error());
  if (*replace == os::Answer::no) return std::unexpected(Stop{UserExit{0}});
  return {};
}

// What the user is told about a rejected text: an empty line, "File is invalid" in yellow and
// the validator's complaint as the red message it is, with no line end added. The menu shows it
// above its question; a run that cannot show the menu writes it on its own. The complaint may
// echo the text under review, so it is shown escaped: what is being signed must not be able to
// clear or redraw the screen that asks about it.
std::string rejection_text(const Message& complaint) {
  return "\n" + paint("File is invalid", Color::yellow) + "\n" +
         render(Message{text::display_block(complaint.text), complaint.color});
}

}  // namespace

Outcome<void> validate_content(const std::string& validator, std::string& content,
                               std::string_view marker, std::string_view source,
                               const Questions& questions) {
  // The text under review is `content` itself, cut where it lies rather than copied.
  if (cut_to_content_part(content, marker)) {
    if (auto replace = replace_signature(source, questions); !replace) return replace;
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

    // Without the menu the complaint would be lost, and it is what the user needs to see; with
    // no one to choose, it is all there is to say.
    const std::string rejection = rejection_text(rejected->message) + "\n";
    auto choice = questions.ask(Question<Menu>{
        .prompt = {rejection + "\n" + paint("Choose an option", Color::blue),
                   {"Edit file", "Exit"},
                   0},
        .safe_answer = std::nullopt,
        .refusal = {rejection, Reported{STATUS_REJECTED}},
        .unshown_text = rejection,
        // --yes never chooses here: there is nothing safe to choose.
        .hint = "pass --no-input to end with status " + std::to_string(STATUS_REJECTED) +
                " without asking",
    });
    if (!choice) return std::unexpected(choice.error());
    if (!*choice || **choice == 1) {
      log_debug(TARGET_UTILS, "Exiting");
      return std::unexpected(Stop{UserExit{0}});
    }

    auto edited = edit_content(content);
    if (!edited) return std::unexpected(Stop{edited.error()});
    // Signing cuts the text at the marker again, so the validator must judge it cut already:
    // what it accepts is then exactly what is signed or saved.
    if (cut_to_content_part(*edited, marker))
      log_debug(TARGET_UTILS, "Edited text cut at the signature marker");
    content = std::move(*edited);
  }
}

}  // namespace kestrov::core
