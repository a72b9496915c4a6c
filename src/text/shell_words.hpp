// Splitting a command line into words the way a POSIX shell splits a simple command, with quote
// removal but without any expansion and without comments. Used for the editor command, so that
// "emacs -nw" runs emacs with -nw and a program path with a space can be quoted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrov::text {

// The words of `command`:
// - blanks (space, tab, line feed) separate words; "" and '' make an empty word;
// - single quotes keep everything up to the next single quote literally;
// - inside double quotes a backslash escapes only ", $, \ and `, and stays in the word together
//   with any other character;
// - outside quotes a backslash escapes the next character;
// - a backslash before a line feed removes both, inside double quotes and outside quotes alike;
// - a backslash at the very end is kept as it is, as dash does.
// nullopt when a single or double quote is left open. A blank command gives no words.
std::optional<std::vector<std::string>> split_shell_words(std::string_view command);

}  // namespace kestrov::text
