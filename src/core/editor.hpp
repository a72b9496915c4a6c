// Editing a text in the user's editor through a temporary file.
#pragma once

#include <string>

#include "core/message.hpp"

namespace kestrov::core {

// The edited text (trailing line ends removed), or `text` itself when the editor ended without
// saving. The temporary file is removed on every path.
Result<std::string> edit_content(const std::string& text);

}  // namespace kestrov::core
