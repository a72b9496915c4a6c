// The validation loop: the existing-signature question, the validator's verdict, and the
// "Edit file" / "Exit" menu while the validator rejects the text.
#pragma once

#include <string>
#include <string_view>

#include "utils/message.hpp"

namespace kestrov::utils {

// On success `content` holds the text that the validator accepted. The user may leave instead
// (UserExit); on error `content` is left as it was.
Outcome<void> validate_content(const std::string& validator, std::string& content, std::string_view marker);

}  // namespace kestrov::utils
