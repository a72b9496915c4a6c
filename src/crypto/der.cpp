// Strict DER: definite lengths in their shortest form, integers without redundant sign bytes.
// Anything BER allows beyond that (indefinite lengths, long forms for short lengths, padded
// integers) is refused, so that one key has exactly one encoding that we accept.
#include "crypto/der.hpp"

#include <algorithm>
#include <bit>

namespace kestrov::crypto::der {

std::optional<ByteView> Reader::read(unsigned char tag) {
  if (input_.size() < 2 || input_[0] != tag) return std::nullopt;
  std::size_t length = input_[1];
  std::size_t header = 2;
  if (length >= 0x80) {
    // Long form: 1 to 4 length bytes, no leading zero, and only for lengths of 128 or more.
    // 0x80 alone (indefinite length) is BER and refused with the rest.
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || input_.size() < 2 + count || input_[2] == 0) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input_[2 + i];
    if (length < 0x80) return std::nullopt;
    header += count;
  }
  if (input_.size() - header < length) return std::nullopt;
  const ByteView contents = input_.subspan(header, length);
  input_ = input_.subspan(header + length);
  return contents;
}

bool is_minimal_integer(ByteView contents) {
  if (contents.empty()) return false;
  if (contents.size() == 1) return true;
  const bool redundant_zero = contents[0] == 0x00 && (contents[1] & 0x80) == 0;
  const bool redundant_ones = contents[0] == 0xFF && (contents[1] & 0x80) != 0;
  return !redundant_zero && !redundant_ones;
}

std::optional<ByteView> read_positive_integer(Reader& reader) {
  const auto contents = reader.read(TAG_INTEGER);
  if (!contents || !is_minimal_integer(*contents) || ((*contents)[0] & 0x80) != 0)
    return std::nullopt;
  const ByteView magnitude = (*contents)[0] == 0 ? contents->subspan(1) : *contents;
  if (magnitude.empty()) return std::nullopt;  // zero
  return magnitude;
}

std::size_t bit_length(ByteView magnitude) {
  if (magnitude.empty()) return 0;
  return 8 * (magnitude.size() - 1) + static_cast<std::size_t>(std::bit_width(magnitude[0]));
}

namespace {

constexpr unsigned char ZERO_BYTE[] = {0};

std::size_t length_bytes(std::size_t length) {
  std::size_t count = 0;
  for (; length > 0; length >>= 8) ++count;
  return count;
}

}  // namespace

std::size_t element_length(std::size_t contents_length) {
  const std::size_t header = contents_length < 0x80 ? 2 : 2 + length_bytes(contents_length);
  return header + contents_length;
}

std::size_t integer_contents_length(std::size_t length, unsigned char first_byte) {
  return length + ((first_byte & 0x80) != 0 ? 1 : 0);
}

void Writer::header(unsigned char tag, std::size_t contents_length) {
  const std::size_t count = contents_length < 0x80 ? 0 : length_bytes(contents_length);
  const auto out = take(2 + count);
  if (out.empty()) return;
  out[0] = tag;
  if (count == 0) {
    out[1] = static_cast<unsigned char>(contents_length);
    return;
  }
  out[1] = static_cast<unsigned char>(0x80 | count);
  for (std::size_t i = 0; i < count; ++i) {
    out[2 + i] = static_cast<unsigned char>(contents_length >> (8 * (count - 1 - i)));
  }
}

void Writer::bytes(ByteView bytes) {
  const auto out = take(bytes.size());
  if (out.size() == bytes.size()) std::ranges::copy(bytes, out.begin());
}

void Writer::positive_integer(ByteView magnitude) {
  if (magnitude.empty() || magnitude[0] == 0) {
    failed_ = true;
    return;
  }
  header(TAG_INTEGER, integer_contents_length(magnitude.size(), magnitude[0]));
  if ((magnitude[0] & 0x80) != 0) bytes(ZERO_BYTE);
  bytes(magnitude);
}

std::span<unsigned char> Writer::take(std::size_t length) {
  if (failed_ || length > output_.size()) {
    failed_ = true;
    return {};
  }
  const auto taken = output_.first(length);
  output_ = output_.subspan(length);
  return taken;
}

}  // namespace kestrov::crypto::der
