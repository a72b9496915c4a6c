// Names for the cases of parameterised tests, so that gtest and ctest list a case as
// "Table/Utf8.ReportsFirstFault/3_ab_x80" rather than as the bytes of its struct, addresses and
// all.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrov::testing_support {

// A test name made of `text`: letters and digits as they are, a run of control characters and
// bytes outside ASCII as "x" and their hexadecimal digits, any other run of characters as "_";
// cut to 40 characters. "ab\x80" gives "ab_x80", "\x1b[A" gives "x1b_A".
inline std::string readable(std::string_view text) {
  constexpr std::size_t MAX_LENGTH = 40;
  constexpr char DIGITS[] = "0123456789abcdef";
  enum class Last { Nothing, Word, Hex, Gap } last = Last::Nothing;
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isalnum(byte) != 0) {
      if (last == Last::Hex) name += '_';
      name += c;
      last = Last::Word;
    } else if (byte < 0x20 || byte >= 0x7F) {
      if (last == Last::Word) name += '_';
      if (last != Last::Hex) name += 'x';
      name += {DIGITS[byte >> 4], DIGITS[byte & 0x0F]};
      last = Last::Hex;
    } else if (last == Last::Word || last == Last::Hex) {
      name += '_';
      last = Last::Gap;
    }
    if (name.size() >= MAX_LENGTH) break;
  }
  name.resize(std::min(name.size(), MAX_LENGTH));
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P that names each case by its index and the
// readable() form of `describe(param)`: "3_ab_x80". The index keeps apart cases that read alike.
template <class Describe>
auto named_by_text(Describe describe) {
  return [describe](const auto& info) {
    const std::string name = readable(describe(info.param));
    return std::to_string(info.index) + (name.empty() ? "" : "_" + name);
  };
}

}  // namespace kestrov::testing_support
