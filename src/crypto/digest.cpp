/*
 * Hashes a byte view in one call through Nettle and spells bytes as hexadecimal text, keeping no
 * state between calls.
 */
#include "crypto/digest.hpp"

#include <nettle/sha2.h>

namespace kestrov::crypto {

// The header sets this length without including Nettle; a mismatch stops the build.
static_assert(SHA256_LENGTH == SHA256_DIGEST_SIZE);

Sha256Digest sha256(ByteView bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  Sha256Digest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

std::string hex_lower(ByteView bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    // High four bits first: 0x3A gives "3", then "a".
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0F]);
  }
  return text;
}

}  // namespace kestrov::crypto
