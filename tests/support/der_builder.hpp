// DER written by hand in the tests, so that a fixture can differ from a real encoding in one
// known way (a length, a tag, one field) while everything around it stays well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrov::testing_support {

// A definite length in its shortest form.
inline std::string der_length(std::size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (; length > 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

// A whole element: tag, shortest length, contents.
inline std::string tlv(unsigned char tag, std::string_view contents) {
  return static_cast<char>(tag) + der_length(contents.size()) + std::string(contents);
}

}  // namespace kestrov::testing_support
