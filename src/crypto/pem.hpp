// PEM text (RFC 7468): a "-----BEGIN <label>-----" line, the DER in Base64 lines, and a
// matching "-----END <label>-----" line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace kestrov::crypto::pem {

// The label of the block that `bytes` begin with, after any white space: "PUBLIC KEY" for
// "-----BEGIN PUBLIC KEY-----". nullopt when they do not begin with such a line.
std::optional<std::string> label_of(ByteView bytes);

// The DER in `bytes` when they are exactly one block labelled `label`: white space around the
// block, lines ending in LF or CR LF, a body of standard Base64 in lines of any length (no
// headers, no white space within lines) and nothing but white space after the END line.
std::optional<std::string> decode(ByteView bytes, std::string_view label);

// `der` as a block labelled `label`, in lines of 64 characters, each line ending in a line feed.
std::string encode(std::string_view label, ByteView der);

}  // namespace kestrov::crypto::pem
