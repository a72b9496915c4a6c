// Strict UTF-8 checking with the position and extent of the first fault, measured the way
// Unicode's "maximal subpart" rule does: a bad sequence is as long as the longest prefix that
// could still have begun a valid character (a lone continuation byte is 1, E2 82 followed by
// ASCII is 2, a surrogate lead ED A0 is 1).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrov::text {

struct Utf8Error {
  std::size_t index = 0;              // byte offset where the bad sequence starts
  std::optional<std::size_t> length;  // its length; nullopt when the input ends inside it

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first fault in `bytes`, or nullopt when they are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes); }

// A character: its code point and the length of its UTF-8 sequence.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
  friend bool operator==(const Utf8Char&, const Utf8Char&) = default;
};

// The character whose well-formed sequence starts `bytes`; nullopt when `bytes` is empty or
// starts with a byte that begins no well-formed sequence.
std::optional<Utf8Char> first_utf8_char(std::string_view bytes);

// Checks UTF-8 that arrives in pieces (a child's output as it streams) and finds the same first
// fault that find_utf8_error would find in the whole, without keeping the whole: only the start
// of a character cut between two pieces, at most three bytes.
class Utf8Checker {
 public:
  void feed(std::string_view bytes);
  // The first fault in all the bytes fed, an unfinished character at their end included.
  std::optional<Utf8Error> finish() const;

 private:
  std::string pending_;     // the start of a character cut at the end of the last piece
  std::size_t offset_ = 0;  // the index of the first pending byte in the whole
  std::optional<Utf8Error> fault_;
};

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Error& error);

}  // namespace kestrov::text
