// The validation loop: the existing-signature question, the validator's verdict, and the
// "Edit file" / "Exit" menu while the validator rejects the text.
#pragma once

#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/questions.hpp"

namespace kestrov::core {

// On success `content` holds the text that the validator accepted: the content part of the text
// as read, or of the last edit (cut at its first marker and trimmed, as signing would cut it,
// without a question). The user may leave instead
// (UserExit{0}; UserExit{130} for Ctrl-C at a prompt). `content` is the text under review
// throughout, so on any other outcome it holds the last text judged.
//
// --yes replaces a signature found in the text without asking. With --no-input, a signature
// found without --yes is an error that names `source` (the file the text was read from; empty
// for a generated text), and a rejected text is not offered the menu: the complaint is written
// as the menu would show it and the run ends with Reported{3}.
Outcome<void> validate_content(const std::string& validator, std::string& content,
                               std::string_view marker, std::string_view source,
                               const Questions& questions);

// For one file of several (`sign -i FILE...`), whose question names it: cuts `content` (the text
// read from `file`) to its content part, after asking whether a signature found there may be
// replaced, as validate_content asks ("Signature found in FILE. Do you want to replace it?").
// "no" leaves the run (UserExit{0}).
Outcome<void> cut_found_signature(std::string& content, std::string_view marker,
                                  std::string_view file, const Questions& questions);

// What became of a rejected file among several.
enum class Review {
  accepted,  // an edit of it was accepted: `content` holds it
  skipped,   // the user left it as it is
};

// For one file of several that the validator rejected with `complaint`: the menu
// "Edit file" / "Skip file" / "Exit" under "File is invalid: FILE" and the complaint, until the
// validator accepts an edit or the user skips the file. "Exit" (Esc, q) leaves the run
// (UserExit{0}). With --no-input the menu is not shown and the run's questions end with
// Reported{3}: the caller reports the rejection.
Outcome<Review> review_rejected_file(const std::string& validator, std::string& content,
                                     std::string_view marker, std::string_view file,
                                     Message complaint, const Questions& questions);

}  // namespace kestrov::core
