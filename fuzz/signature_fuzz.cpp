// Lays out a signed content and splits it again. For a marker without surrounding whitespace
// and without line feeds, splitting what build_signed_content made must give back the content
// part and the signature lines, so that re-signing a signed file is byte-stable.
//
// Input: marker, a zero byte, signature, a zero byte, content. The signature keeps only its
// Base64 characters; inputs that are not UTF-8 are left out, since the tool only ever handles
// limit files and markers that passed its UTF-8 check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "constants.hpp"
#include "core/signature.hpp"
#include "text/utf8.hpp"

namespace {

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The signature as build_signed_content lays it out: lines of LINE_WIDTH joined by "\n".
std::string as_lines(std::string_view signature) {
  std::string lines;
  for (std::size_t at = 0; at < signature.size(); at += kestrov::LINE_WIDTH) {
    if (at != 0) lines += '\n';
    lines += signature.substr(at, kestrov::LINE_WIDTH);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrov::core::build_signed_content;
  using kestrov::core::split_signature;
  using kestrov::core::trim;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\0');
  if (first == std::string_view::npos) return -1;
  const auto second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return -1;
  const std::string_view marker = input.substr(0, first);
  std::string signature;
  for (char c : input.substr(first + 1, second - first - 1)) {
    if (is_base64(c)) signature += c;
  }
  const std::string_view content = input.substr(second + 1);
  if (!kestrov::text::is_valid_utf8(marker) || !kestrov::text::is_valid_utf8(content)) return -1;

  // Splitting never fails, and its content part is already trimmed.
  const auto split = split_signature(content, marker);
  if (trim(split.content_part) != split.content_part) std::abort();

  const bool round_trips = !marker.empty() && trim(marker) == marker &&
                           marker.find('\n') == std::string_view::npos &&
                           as_lines(signature).find(marker) == std::string::npos;
  if (!round_trips) {
    (void)build_signed_content(split.content_part, marker, signature);
    return 0;
  }
  const std::string signed_content = build_signed_content(split.content_part, marker, signature);
  // The file ends with the last Base64 character, never with a line feed.
  if (!signature.empty() && signed_content.back() != signature.back()) std::abort();
  const auto again = split_signature(signed_content, marker);
  if (again.content_part != split.content_part) std::abort();
  if (again.signature_text != as_lines(signature)) std::abort();
  return 0;
}
