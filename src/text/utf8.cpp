/*
 * Judges UTF-8 one sequence at a time. sequence_at gives the length or the fault of a single
 * sequence; find_utf8_error steps through the text with it, and first_utf8_char decodes the bits
 * once it has accepted them. Utf8Checker runs the same scan on the pieces it is fed, putting the
 * held-back start of a cut character before the next piece, and finish reports a character still
 * unfinished after the last one.
 */
#include "text/utf8.hpp"

#include <expected>

namespace kestrov::text {
namespace {

struct Range {
  unsigned char low;
  unsigned char high;
};

constexpr Range CONT{0x80, 0xBF};

// The length of the sequence that starts at `i` when it is well formed, else its fault.
std::expected<std::size_t, Utf8Error> sequence_at(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return std::size_t{1};
  // The ranges each following byte must fall in, by lead byte (Unicode table 3-7).
  Range second = CONT;
  std::size_t need = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    // A second byte below A0 would make an overlong form: E0 80 80 would spell U+0000 in three
    // bytes.
    need = 2, second = {0xA0, 0xBF};
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
    need = 2, second = {0x80, 0x9F};
  } else if (lead == 0xF0) {
    need = 3, second = {0x90, 0xBF};
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, second = {0x80, 0x8F};
  } else {
    return std::unexpected(Utf8Error{i, 1});
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return std::unexpected(Utf8Error{i, std::nullopt});
    const auto byte = static_cast<unsigned char>(bytes[i + k]);
    const Range range = k == 1 ? second : CONT;
    // The byte at k is left out of the fault because it may start a character itself: E2 82 41
    // gives length 2.
    if (byte < range.low || byte > range.high) return std::unexpected(Utf8Error{i, k});
  }
  return need + 1;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto length = sequence_at(bytes, i);
    if (!length) return length.error();
    i += *length;
  }
  return std::nullopt;
}

std::optional<Utf8Char> first_utf8_char(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto length = sequence_at(bytes, 0);
  if (!length) return std::nullopt;
  // The lead byte keeps 7, 5, 4 or 3 bits by the length; each following byte 6.
  constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = static_cast<unsigned char>(bytes[0]) & LEAD_BITS[*length];
  for (std::size_t k = 1; k < *length; ++k)
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
  return Utf8Char{code_point, *length};
}

void Utf8Checker::feed(std::string_view bytes) {
  if (fault_ || bytes.empty()) return;
  // `bytes` may become a view of this string, so it must live until the call ends.
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_;
    joined += bytes;
    bytes = joined;
  }
  const auto error = find_utf8_error(bytes);
  if (!error) {
    // The joined text starts at offset_, so pending bytes count too: 61 E2 leaves offset_ at 1,
    // then 82 AC adds 3.
    offset_ += bytes.size();
    pending_.clear();
  } else if (error->length) {
    fault_ = Utf8Error{offset_ + error->index, error->length};
  } else {
    // The input so far ends inside a character that the next piece may complete.
    pending_.assign(bytes.substr(error->index));
    offset_ += error->index;
  }
}

std::optional<Utf8Error> Utf8Checker::finish() const {
  if (fault_) return fault_;
  if (!pending_.empty()) return Utf8Error{offset_, std::nullopt};
  return std::nullopt;
}

std::string describe(const Utf8Error& error) {
  if (!error.length)
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.index);
  return "invalid utf-8 sequence of " + std::to_string(*error.length) + " bytes from index " +
         std::to_string(error.index);
}

}  // namespace kestrov::text
