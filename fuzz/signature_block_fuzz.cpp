// Reads the signature block of any text, and of a signed layout with something appended. What
// verification reads as the block must be Base64 characters only, and a block laid out by
// build_signed_content must read back whole, with only white space allowed after it: anything
// else appended, a second marker included, must show as text after the block, so that no text
// past the block can pass as covered by the signature.
//
// Input: marker, a zero byte, signature, a zero byte, content, a zero byte, what is appended. The
// signature keeps only its Base64 characters; inputs that are not UTF-8 are left out, since the
// tool only ever handles limit files and markers that passed its UTF-8 check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/signature.hpp"
#include "crypto/base64.hpp"
#include "text/utf8.hpp"

namespace {

using kestrov::core::read_signature_block;
using kestrov::crypto::is_base64_character;

bool all_base64(std::string_view text) { return std::ranges::all_of(text, is_base64_character); }

// The pieces of the input at its zero bytes; false when there are fewer than four.
bool cut(std::string_view input, std::string_view (&pieces)[4]) {
  for (std::size_t i = 0; i < 3; ++i) {
    const auto zero = input.find('\0');
    if (zero == std::string_view::npos) return false;
    pieces[i] = input.substr(0, zero);
    input.remove_prefix(zero + 1);
  }
  pieces[3] = input;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrov::core::build_signed_content;
  using kestrov::core::marker_fault;
  using kestrov::core::split_signature;
  using kestrov::core::trim;

  std::string_view pieces[4];
  if (!cut(std::string_view(reinterpret_cast<const char*>(data), size), pieces)) return -1;
  const auto [marker, raw_signature, content, appended] = pieces;
  for (const std::string_view piece : pieces) {
    if (!kestrov::text::is_valid_utf8(piece)) return -1;
  }
  std::string signature;
  for (const char c : raw_signature) {
    if (is_base64_character(c)) signature += c;
  }

  // Any text: a block read is Base64 characters only, and found only where the marker is.
  const std::string whole = std::string(content) + std::string(appended);
  const auto any = read_signature_block(whole, marker);
  if (any && (!all_base64(any->base64) || any->base64.empty())) std::abort();
  if (any && !split_signature(whole, marker).signature_text) std::abort();

  // A signed layout, for a marker that the configuration accepts and that the content part does
  // not hold once more in the line that the layout adds around it.
  if (signature.empty() || marker_fault(marker) || marker.find('\n') != std::string_view::npos) {
    return 0;
  }
  const std::string part = split_signature(content, marker).content_part;
  const std::string signed_content = build_signed_content(part, marker, signature);
  if (split_signature(signed_content, marker).content_part != part) return 0;
  const auto block = read_signature_block(signed_content, marker);
  if (!block || block->base64 != signature || block->text_after) std::abort();

  // Appended after a blank line, white space leaves the block as it was; anything else is text
  // after it. (A Base64 line right below the block would lengthen it, and fail as a signature.)
  const auto after = read_signature_block(signed_content + "\n\n" + std::string(appended), marker);
  if (!after || after->base64 != signature) std::abort();
  if (after->text_after != !trim(appended).empty()) std::abort();
  const auto marked = read_signature_block(signed_content + "\n" + std::string(marker), marker);
  if (!marked || !marked->text_after) std::abort();
  return 0;
}
