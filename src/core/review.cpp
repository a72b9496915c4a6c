#include "core/review.hpp"

#include <vector>

#include "constants.hpp"
#include "core/editor.hpp"
#include "core/log.hpp"
#include "core/script.hpp"
#include "core/signature.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// Whether a signature found in the text may be replaced: asked once, about the text as read (a
// marker that a later edit adds cuts the text without a question). `question` is the prompt;
// when it does not name the file itself, a run that cannot show it names the file after it.
Outcome<void> replace_signature(std::string_view source, std::string question, bool names_source,
                                const Questions& questions) {
  const std::string found = source.empty()
                                ? std::string("Signature found in the generated template")
                                : "Signature found in file: " + text::display_line(source);
  const std::string named = source.empty() ? "the generated template" : text::display_line(source);
  std::string unshown = names_source ? question + "\n" : question + " (" + named + ")\n";
  auto replace = questions.ask(Question<Confirmation>{
      .prompt = {std::move(question), os::Answer::yes},
      .safe_answer = os::Answer::yes,
      .refusal = {"", error_message(found + " (pass --yes to replace it)")},
      .unshown_text = std::move(unshown),
      .hint = "pass --yes to replace it, or --no-input to refuse without asking",
  });
  if (!replace) return std::unexpected(replace.error());
  if (*replace == os::Answer::no) return std::unexpected(Stop{UserExit{0}});
  return {};
}

// What the user is told about a rejected text: an empty line, the heading ("File is invalid") in
// yellow and the validator's complaint as the red message it is, with no line end added. The
// menu shows it above its question; a run that cannot show the menu writes it on its own. The
// complaint may echo the text under review, so it is shown escaped: what is being signed must
// not be able to clear or redraw the screen that asks about it.
std::string rejection_text(std::string_view heading, const Message& complaint) {
  return "\n" + paint(heading, Color::yellow) + "\n" +
         render(Message{text::display_block(complaint.text), complaint.color});
}

// The menu shown while the validator rejects a text.
struct RejectionMenu {
  std::string heading;
  std::vector<std::string> items;  // "Edit file" first, "Exit" last
  // Whether --no-input, which ends the run with Reported{3} instead of the menu, first writes
  // what the menu would have shown.
  bool refusal_shows_rejection = true;
  // How a run without a terminal settles the menu (--yes never chooses here: there is nothing
  // safe to choose).
  std::string hint =
      "pass --no-input to end with status " + std::to_string(STATUS_REJECTED) + " without asking";
};

// The menu over a rejected text until the validator accepts an edit of it (accepted, with
// `content` the accepted text), or the user chooses the item before "Exit" where that is not
// "Edit file" (skipped), or leaves (UserExit{0}).
Outcome<Review> review(const std::string& validator, std::string& content, std::string_view marker,
                       Message complaint, RejectionMenu menu, const Questions& questions) {
  const std::size_t exit_item = menu.items.size() - 1;
  for (;;) {
    // Without the menu the complaint would be lost, and it is what the user needs to see; with
    // no one to choose, it is all there is to say.
    const std::string rejection = rejection_text(menu.heading, complaint) + "\n";
    auto choice = questions.ask(Question<Menu>{
        .prompt = {rejection + "\n" + paint("Choose an option", Color::blue), menu.items, 0},
        .safe_answer = std::nullopt,
        .refusal = {menu.refusal_shows_rejection ? rejection : "", Reported{STATUS_REJECTED}},
        .unshown_text = rejection,
        .hint = menu.hint,
    });
    if (!choice) return std::unexpected(choice.error());
    if (!*choice || **choice == exit_item) {
      log_debug(TARGET_UTILS, "Exiting");
      return std::unexpected(Stop{UserExit{0}});
    }
    if (**choice != 0) return Review::skipped;

    auto edited = edit_content(content);
    if (!edited) return std::unexpected(Stop{edited.error()});
    // Signing cuts the text at the marker again, so the validator must judge it cut already:
    // what it accepts is then exactly what is signed or saved.
    if (cut_to_content_part(*edited, marker))
      log_debug(TARGET_UTILS, "Edited text cut at the signature marker");
    content = std::move(*edited);

    // The validator's standard output says nothing about the verdict: checked, never kept.
    auto verdict = run_python_script(validator, content, std::nullopt, OutputUse::discard);
    if (!verdict) return std::unexpected(Stop{verdict.error()});
    auto* rejected = std::get_if<Failure>(&*verdict);
    if (rejected == nullptr) {
      log_debug(TARGET_UTILS, "File is valid");
      return Review::accepted;
    }
    complaint = std::move(rejected->message);
  }
}

}  // namespace

Outcome<void> validate_content(const std::string& validator, std::string& content,
                               std::string_view marker, std::string_view source,
                               const Questions& questions) {
  // The text under review is `content` itself, cut where it lies rather than copied.
  if (cut_to_content_part(content, marker)) {
    if (auto replace = replace_signature(
            source, "Signature found in file. Do you want to replace it?", false, questions);
        !replace) {
      return replace;
    }
  }

  auto verdict = run_python_script(validator, content, std::nullopt, OutputUse::discard);
  if (!verdict) return std::unexpected(Stop{verdict.error()});
  auto* rejected = std::get_if<Failure>(&*verdict);
  if (rejected == nullptr) {
    log_debug(TARGET_UTILS, "File is valid");
    return {};
  }
  auto reviewed = review(validator, content, marker, std::move(rejected->message),
                         {"File is invalid", {"Edit file", "Exit"}}, questions);
  if (!reviewed) return std::unexpected(reviewed.error());
  return {};
}

Outcome<void> cut_found_signature(std::string& content, std::string_view marker,
                                  std::string_view file, const Questions& questions) {
  if (!cut_to_content_part(content, marker)) return {};
  return replace_signature(
      file, "Signature found in " + text::display_line(file) + ". Do you want to replace it?", true,
      questions);
}

Outcome<Review> review_rejected_file(const std::string& validator, std::string& content,
                                     std::string_view marker, std::string_view file,
                                     Message complaint, const Questions& questions) {
  return review(validator, content, marker, std::move(complaint),
                {"File is invalid: " + text::display_line(file),
                 {"Edit file", "Skip file", "Exit"},
                 false,
                 "pass --no-input to report it rejected and go on with the other files"},
                questions);
}

}  // namespace kestrov::core
