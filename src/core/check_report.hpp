// The lines that `check` writes on standard output for a file: one block per file.
#pragma once

#include <string>
#include <string_view>

#include "core/message.hpp"

namespace kestrov::core {

// "FILE: OK" in green: the validator accepted the file.
ColoredText accepted_line(std::string_view file);

// "FILE: REJECTED" in red, then the validator's complaint, each of its lines indented by two
// spaces and coloured as the complaint is; every line ends with a line feed. The complaint's
// final line feed ends its last line (it adds no empty line); empty lines within it stay empty,
// without the indent. A complaint of white space alone is shown as
// "  (the validator gave no reason on standard error)". Colour sequences are written when
// `color_on`.
std::string rejected_block(std::string_view file, const Message& complaint,
                           bool color_on = color_enabled());

}  // namespace kestrov::core
