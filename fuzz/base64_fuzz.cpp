// Decodes arbitrary text as strict Base64. What is accepted must be the one encoding of its
// bytes (encoding them again gives the text back), and every byte string must survive encoding
// and decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrov::crypto::base64_decode;
  using kestrov::crypto::base64_encode;
  using kestrov::crypto::bytes_of;
  const kestrov::crypto::ByteView input(data, size);
  const std::string_view text = kestrov::crypto::text_of(input);

  if (const auto bytes = base64_decode(text); bytes && base64_encode(bytes_of(*bytes)) != text)
    std::abort();
  if (base64_decode(base64_encode(input)) != text) std::abort();
  return 0;
}
