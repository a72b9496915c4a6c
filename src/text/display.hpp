// Showing text that comes from outside (file names, paths, a validator's complaint, a script's
// error, a key's description) on a terminal or in a report line, so that it can neither drive
// the terminal nor forge a line of its own. Every character that a terminal would act on rather
// than show is written as a visible escape a user can read: "\e" for ESC, "\r", "\t" and "\n"
// where they must not act, "\x7f" for the other single-byte controls and for bytes that are not
// UTF-8, "\u0085" for C1 controls and for the bidirectional overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) that would reorder what follows them. Everything else, backslashes
// included, is left as it is, so an ordinary name reads exactly as typed.
//
// Only what is shown goes through here: data outputs (signed files, `verify --print`, public
// keys) stay byte-exact.
#pragma once

#include <string>
#include <string_view>

namespace kestrov::text {

// `text` for a place that holds one line: a report line, a name in a message. Line feeds and
// tabs are escaped too, so one file is always one line.
std::string display_line(std::string_view text);

// `text` for a place that may run over several lines, such as a validator's complaint: line feeds
// and tabs are kept, and a carriage return right before a line feed is kept as part of the line
// end, so that a script writing CR LF still reads cleanly.
std::string display_block(std::string_view text);

}  // namespace kestrov::text
