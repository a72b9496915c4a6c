// Checks that whatever bytes a file name or a complaint holds, what is shown of them cannot act
// on a terminal: the result is valid UTF-8 with no control character, DEL, C1 control or
// bidirectional override left in it, but for the line feeds and tabs (and a carriage return
// right before a line feed) that a block keeps. A text with nothing to escape comes back
// unchanged, and a line never spans two lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/display.hpp"
#include "text/utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Whether `shown` holds nothing that would act on a terminal. UTF-8 is checked first, so the
// byte patterns below are whole characters.
void require_inert(std::string_view shown, bool block) {
  require(kestrov::text::is_valid_utf8(shown));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if (byte == '\n' || byte == '\t') {
      require(block);
    } else if (byte == '\r') {
      require(block && i + 1 < shown.size() && shown[i + 1] == '\n');
    } else {
      require(byte >= 0x20 && byte != 0x7F);
    }
    // C1 controls: C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < shown.size())
      require(static_cast<unsigned char>(shown[i + 1]) >= 0xA0);
    // U+202A..U+202E are E2 80 AA..AE; U+2066..U+2069 are E2 81 A6..A9.
    if (byte == 0xE2 && i + 2 < shown.size()) {
      const auto second = static_cast<unsigned char>(shown[i + 1]);
      const auto third = static_cast<unsigned char>(shown[i + 2]);
      require(!(second == 0x80 && third >= 0xAA && third <= 0xAE));
      require(!(second == 0x81 && third >= 0xA6 && third <= 0xA9));
    }
  }
}

bool has_nothing_to_escape(std::string_view text) {
  if (!kestrov::text::is_valid_utf8(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string line = kestrov::text::display_line(text);
  const std::string block = kestrov::text::display_block(text);
  require_inert(line, false);
  require_inert(block, true);
  if (has_nothing_to_escape(text)) require(line == text && block == text);
  return 0;
}
