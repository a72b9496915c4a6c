// The validation loop: the existing-signature question, the validator's verdict, and the
// "Edit file" / "Exit" menu while the validator rejects the text.
#pragma once

#include <string>
#include <string_view>

#include "os/terminal.hpp"
#include "core/answers.hpp"
#include "core/message.hpp"

namespace kestrov::core {

// On success `content` holds the text that the validator accepted: the content part of the text
// as read, or of the last edit (cut at its first marker and trimmed, as signing would cut it,
// without a question). The user may leave instead
// (UserExit{0}; UserExit{130} for Ctrl-C at a prompt). `content` is the text under review
// throughout, so on any other outcome it holds the last text judged.
//
// `answers.yes` replaces a signature found in the text without asking. With `answers.no_input`,
// a signature found without `yes` is an error that names `source` (the file the text was read
// from; empty for a generated text), and a rejected text is not offered the menu: the
// complaint is written as the menu would show it and the run ends with Reported{3}.
Outcome<void> validate_content(const std::string& validator, std::string& content,
                               std::string_view marker, std::string_view source,
                               const Answers& answers);

// What the user is told about a rejected text: an empty line, "File is invalid" in yellow and
// the validator's complaint as the red message it is, with no line end added. The menu shows it
// above its question; a run that cannot show the menu writes it on its own.
std::string rejection_text(const Message& complaint);

// What a prompt that gave no answer means for the run: Ctrl-C ends it as an interruption,
// anything else is the error "Failed to interact with user: " + the reason.
Stop interaction_stop(const os::PromptError& error);

}  // namespace kestrov::core
