// The validation loop: the existing-signature question, the validator's verdict, and the
// "Edit file" / "Exit" menu while the validator rejects the text.
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal.hpp"
#include "utils/message.hpp"

namespace kestrov::utils {

// On success `content` holds the text that the validator accepted: the content part of the text
// as read, or of the last edit (cut at its first marker and trimmed, as signing would cut it,
// without a question). The user may leave instead
// (UserExit{0}; UserExit{130} for Ctrl-C at a prompt); on error `content` is left as it was.
Outcome<void> validate_content(const std::string& validator, std::string& content, std::string_view marker);

// What the user is told about a rejected text: an empty line, "File is invalid" in yellow and
// the validator's complaint as the red message it is, with no line end added. The menu shows it
// above its question; a run that cannot show the menu writes it on its own.
std::string rejection_text(const Message& complaint);

// What a prompt that gave no answer means for the run: Ctrl-C ends it as an interruption,
// anything else is the error "Failed to interact with user: " + the reason.
Stop interaction_stop(const platform::PromptError& error);

}  // namespace kestrov::utils
