// The signed limit file layout: finding and removing a signature block, and laying out a new one
// (content part, an empty line, the centred marker line, Base64 lines of LINE_WIDTH).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrov::utils {

struct SplitContent {
  std::string content_part;                   // text before the first marker, trimmed
  std::optional<std::string> signature_text;  // present whenever the marker occurs
  friend bool operator==(const SplitContent&, const SplitContent&) = default;
};

// `text` without Unicode White_Space characters at either end.
std::string_view trim(std::string_view text);

SplitContent split_signature(std::string_view content, std::string_view marker);

std::string build_signed_content(std::string_view content_part, std::string_view marker,
                                 std::string_view signature);

}  // namespace kestrov::utils
