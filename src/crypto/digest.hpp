// SHA-256 and the lowercase hexadecimal form that fingerprints are shown in.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "crypto/bytes.hpp"

namespace kestrov::crypto {

inline constexpr std::size_t SHA256_LENGTH = 32;
using Sha256Digest = std::array<unsigned char, SHA256_LENGTH>;

Sha256Digest sha256(ByteView bytes);

// Two lowercase hexadecimal digits per byte ("00ff...").
std::string hex_lower(ByteView bytes);

}  // namespace kestrov::crypto
