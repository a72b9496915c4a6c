// Encoding is Nettle's. Decoding is our own because Nettle's decoder is lenient where ours must
// not be: it skips white space and does not insist on padding, so one signature would have many
// accepted spellings.
#include "crypto/base64.hpp"

#include <nettle/base64.h>

#include <array>
#include <cstdint>

namespace kestrov::crypto {
namespace {

constexpr std::uint8_t NOT_BASE64 = 0xFF;

// The value of each character of the standard alphabet; NOT_BASE64 for every other byte.
constexpr std::array<std::uint8_t, 256> DECODING_TABLE = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_BASE64);
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(text.data(), bytes.size(), bytes.data());
  return text;
}

bool is_base64_character(char c) {
  return c == '=' || DECODING_TABLE[static_cast<unsigned char>(c)] != NOT_BASE64;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with('='))
    padding = 1;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  std::size_t bit_count = 0;
  for (const char c : text.substr(0, text.size() - padding)) {
    const std::uint8_t value = DECODING_TABLE[static_cast<unsigned char>(c)];
    if (value == NOT_BASE64) return std::nullopt;  // also an "=" before the end
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // What is left over must be the zero bits that pad the last byte out to whole characters.
  if ((bits & ((1U << bit_count) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace kestrov::crypto
