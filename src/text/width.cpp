/*
 * Finds how many columns text takes by decoding its first character and looking the code point up
 * in two range tables. first_shown checks the bytes before it decodes them, then asks
 * column_width; a caller walks a text by dropping the returned number of bytes each time.
 */
#include "text/width.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

namespace kestrov::text {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks and zero-width characters: drawn over the character before them.
constexpr std::array ZERO_WIDTH{
    Range{0x0300, 0x036f}, Range{0x0483, 0x0489}, Range{0x0591, 0x05bd}, Range{0x0610, 0x061a},
    Range{0x064b, 0x065f}, Range{0x0e31, 0x0e31}, Range{0x0e34, 0x0e3a}, Range{0x0e47, 0x0e4e},
    Range{0x1ab0, 0x1aff}, Range{0x1dc0, 0x1dff}, Range{0x200b, 0x200f}, Range{0x20d0, 0x20ff},
    Range{0x3099, 0x309a}, Range{0xfe00, 0xfe0f}, Range{0xfe20, 0xfe2f}, Range{0xfeff, 0xfeff},
};

// East Asian Wide and Fullwidth, and the emoji blocks that terminals draw two columns wide.
constexpr std::array DOUBLE_WIDTH{
    Range{0x1100, 0x115f},   Range{0x2e80, 0x303e},   Range{0x3041, 0x3096},
    Range{0x309b, 0x33ff},   Range{0x3400, 0x4dbf},   Range{0x4e00, 0x9fff},
    Range{0xa000, 0xa4cf},   Range{0xac00, 0xd7a3},   Range{0xf900, 0xfaff},
    Range{0xfe30, 0xfe4f},   Range{0xff00, 0xff60},   Range{0xffe0, 0xffe6},
    Range{0x1f300, 0x1f64f}, Range{0x1f900, 0x1f9ff}, Range{0x20000, 0x2fffd},
    Range{0x30000, 0x3fffd},
};

template <std::size_t N>
bool within(const std::array<Range, N>& ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

}  // namespace

std::size_t column_width(char32_t c) {
  // The two tables share no code point, so the order of these lookups does not matter: U+3099
  // gives 0, U+309B gives 2.
  if (within(ZERO_WIDTH, c)) return 0;
  if (within(DOUBLE_WIDTH, c)) return 2;
  return 1;
}

Shown first_shown(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  if (lead < 0x80) return {1, 1};
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  // Only one byte is consumed on a fault, so a lone E2 82 counts as two characters of one column
  // each.
  if (lead < 0xc0 || length > bytes.size() || !is_valid_utf8(bytes.substr(0, length)))
    return {1, 1};
  // The shift leaves the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. E4 B8 AD
  // becomes U+4E2D, two columns.
  char32_t c = lead & (0xffu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3fu);
  return {length, column_width(c)};
}

}  // namespace kestrov::text
