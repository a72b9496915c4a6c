// The small part of DER (ITU-T X.690) that key files need: reading elements strictly, and
// writing definite lengths and positive integers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"

namespace kestrov::crypto::der {

constexpr unsigned char TAG_INTEGER = 0x02;
constexpr unsigned char TAG_BIT_STRING = 0x03;
constexpr unsigned char TAG_OCTET_STRING = 0x04;
constexpr unsigned char TAG_OBJECT_IDENTIFIER = 0x06;
constexpr unsigned char TAG_SEQUENCE = 0x30;

// The contents of the AlgorithmIdentifier of an RSA key: the rsaEncryption object identifier
// (1.2.840.113549.1.1.1) and NULL parameters.
constexpr unsigned char RSA_ENCRYPTION[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                            0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// An INTEGER 0, the version of the key structures we read and write.
constexpr unsigned char VERSION_0[] = {TAG_INTEGER, 0x01, 0x00};

// Reads DER elements one after another from a byte range.
class Reader {
 public:
  explicit Reader(ByteView input) : input_(input) {}

  bool at_end() const { return input_.empty(); }
  bool next_is(unsigned char tag) const { return !input_.empty() && input_.front() == tag; }

  // The contents of the next element if it has tag `tag` and a minimal definite length that
  // fits the input; nothing is consumed otherwise.
  std::optional<ByteView> read(unsigned char tag);

 private:
  ByteView input_;
};

// Whether `contents` is the minimal two's-complement encoding of an integer.
bool is_minimal_integer(ByteView contents);

// The next element as a positive INTEGER in minimal form: its magnitude without the sign byte
// (never empty, never beginning with a zero byte).
std::optional<ByteView> read_positive_integer(Reader& reader);

// Number of significant bits of a magnitude without leading zero bytes (0 when empty).
std::size_t bit_length(ByteView magnitude);

// Length of a whole element (tag, length, contents) with `contents_length` bytes of contents.
std::size_t element_length(std::size_t contents_length);

// Contents length of the INTEGER for a positive magnitude of `length` bytes (no leading zero
// byte) whose first byte is `first_byte`: a zero sign byte goes before a set top bit.
std::size_t integer_contents_length(std::size_t length, unsigned char first_byte);

// Writes DER front to back into a buffer sized beforehand with the functions above. Writing past
// the end, or a magnitude that is zero or not minimal, writes nothing more and fails done().
class Writer {
 public:
  explicit Writer(std::span<unsigned char> output) : output_(output) {}

  void header(unsigned char tag, std::size_t contents_length);
  void bytes(ByteView bytes);
  // An INTEGER of a positive magnitude without leading zero bytes.
  void positive_integer(ByteView magnitude);
  // The next `length` bytes of the output, for the caller to fill; empty when they do not fit.
  std::span<unsigned char> take(std::size_t length);

  // Whether the buffer has been filled exactly, with nothing refused on the way.
  bool done() const { return !failed_ && output_.empty(); }

 private:
  std::span<unsigned char> output_;
  bool failed_ = false;
};

}  // namespace kestrov::crypto::der
