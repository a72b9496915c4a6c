// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace kestrov::crypto {

// One line of Base64, no line breaks.
std::string base64_encode(ByteView bytes);

// The bytes of `text` when it is strict standard Base64: only "A"-"Z", "a"-"z", "0"-"9", "+" and
// "/", a length that is a multiple of 4, "=" only as the one or two last characters and only
// where the length of the bytes needs it, and no bits set past the end of the bytes. Anything
// else, white space included (the caller strips what its format allows), gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

// Whether `c` is one of the characters that Base64 text is made of: the 64 of the alphabet and
// the padding "=".
bool is_base64_character(char c);

}  // namespace kestrov::crypto
