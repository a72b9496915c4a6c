// Names for the cases of parameterised tests, so that gtest and ctest list a case as
// "Table/Utf8.ReportsFirstFault/3_ab_x80" rather than as the bytes of its struct, addresses and all.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrov::testing_support {

// A test name made of `text`: letters and digits as they are, a byte outside ASCII as "x" and
// its two hexadecimal digits, any run of other characters as one "_"; cut to 40 characters.
inline std::string readable(std::string_view text) {
  constexpr std::size_t MAX_LENGTH = 40;
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      name += c;
    } else if (byte >= 0x80) {
      name += {'x', DIGITS[byte >> 4], DIGITS[byte & 0x0F]};
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
    if (name.size() >= MAX_LENGTH) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.substr(0, MAX_LENGTH);
}

// A name generator for INSTANTIATE_TEST_SUITE_P. `describe` gives a case's name from its
// parameter: used as it is when it is already a name of letters and digits, made readable()
// after the case's index otherwise, which keeps names apart that would read the same.
template <class Describe>
auto named_by(Describe describe) {
  return [describe](const auto& info) {
    const std::string text = describe(info.param);
    const std::string name = readable(text);
    if (!name.empty() && name == text) return name;
    return std::to_string(info.index) + (name.empty() ? "" : "_" + name);
  };
}

}  // namespace kestrov::testing_support
