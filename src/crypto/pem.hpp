// PEM text (RFC 7468): a "-----BEGIN <label>-----" line, the DER in Base64 lines, and a
// matching "-----END <label>-----" line, with any explanatory text before and after the block
// (a comment naming the key, as key distributions write it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace kestrov::crypto::pem {

// The label of the first block in `bytes`: "PUBLIC KEY" for a line "-----BEGIN PUBLIC KEY-----"
// (white space before it allowed). nullopt when no line begins a block, when what stands before
// that line is no text (UTF-8 without control characters but white space), or when it is no
// well-formed BEGIN line.
std::optional<std::string> label_of(ByteView bytes);

// The DER in `bytes` when they hold exactly one block, labelled `label`: text before it as
// label_of allows, lines ending in LF or CR LF, a body of standard Base64 in lines of any length
// (no headers, no white space within lines), and after the END line text that holds no further
// "-----BEGIN ".
std::optional<std::string> decode(ByteView bytes, std::string_view label);

// `der` as a block labelled `label`, in lines of 64 characters, each line ending in a line feed.
std::string encode(std::string_view label, ByteView der);

}  // namespace kestrov::crypto::pem
