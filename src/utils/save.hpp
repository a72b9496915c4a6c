// Writing the finished content to its destination, asking before an existing file is replaced.
#pragma once

#include <string>

#include "utils/message.hpp"

namespace kestrov::utils {

// Writes `content` byte for byte to `destination`. Asks "Overwrite" / "Save to another file" /
// "Exit" when it exists, unless `inline_editing` is on. The user may leave instead (UserExit).
Outcome<void> save_content(const std::string& destination, const std::string& content, bool inline_editing);

}  // namespace kestrov::utils
