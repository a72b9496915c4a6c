// Writing the finished content to its destination, asking before an existing file is replaced.
#pragma once

#include <string>

#include "core/answers.hpp"
#include "core/message.hpp"

namespace kestrov::core {

// Writes `content` byte for byte to `destination`. Asks "Overwrite" / "Save to another file" /
// "Exit" when it exists, unless `inline_editing` is on. The user may leave instead (UserExit).
// `answers.yes` overwrites without asking; with `answers.no_input` and without `yes`, an
// existing destination is an error that names it.
Outcome<void> save_content(const std::string& destination, const std::string& content,
                           bool inline_editing, const Answers& answers);

}  // namespace kestrov::core
