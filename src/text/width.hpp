// How many terminal columns a character takes, for placing a cursor under text as it is shown.
//
// A small table, not the whole of Unicode: the combining marks and zero-width characters of the
// common scripts take none, the East Asian Wide and Fullwidth blocks and the common emoji take
// two, everything else one. A character outside the table is taken as one column wide, which is
// what most terminals draw for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrov::text {

// 0, 1 or 2 columns for the code point `c`.
std::size_t column_width(char32_t c);

// The first character of non-empty `bytes` as shown: its length in bytes and its columns. A byte
// that starts no valid UTF-8 character is one character of one column (a terminal shows a
// replacement for it).
struct Shown {
  std::size_t bytes = 0;
  std::size_t columns = 0;
};
Shown first_shown(std::string_view bytes);

}  // namespace kestrov::text
