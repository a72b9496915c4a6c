// Byte views over the buffers that keys, signatures and files are held in. Bytes travel in
// std::string where they are plain data (a file read whole, a DER encoding to write) and are
// seen as unsigned bytes where they are taken apart.
#pragma once

#include <span>
#include <string_view>

namespace kestrov::crypto {

using ByteView = std::span<const unsigned char>;

// The bytes of `text`, viewed, not copied.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// `bytes` as characters, viewed, not copied.
inline std::string_view text_of(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kestrov::crypto
