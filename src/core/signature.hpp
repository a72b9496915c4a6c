// The signed limit file layout: finding and removing a signature block, and laying out a new one
// (content part, an empty line, the centred marker line, Base64 lines of LINE_WIDTH).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrov::core {

struct SplitContent {
  std::string content_part;                   // text before the first marker, trimmed
  std::optional<std::string> signature_text;  // present whenever the marker occurs
  friend bool operator==(const SplitContent&, const SplitContent&) = default;
};

// `text` without Unicode White_Space characters at either end. Multi-byte white space (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) is recognised in its
// UTF-8 form; characters inside the text are left alone.
std::string_view trim(std::string_view text);

// `text` without Unicode White_Space characters at its end.
std::string_view trim_end(std::string_view text);

// `text` with every Unicode White_Space character removed, wherever it stands: what is left of a
// signature block once the line breaks and indentation that carry it are gone.
std::string remove_white_space(std::string_view text);

// Separates the content part (the text before the first marker, trimmed) from the signature text
// (from the end of the first marker to the second marker or the end, trimmed; present whenever
// the marker occurs). Text from a second marker on is dropped. An empty marker is never found:
// it would otherwise take every content for a signature block.
SplitContent split_signature(std::string_view content, std::string_view marker);

// The content part of `content`, as split_signature gives it, viewed rather than copied: signing
// reads it where it lies.
std::string_view content_part_of(std::string_view content, std::string_view marker);

// Cuts `text` down to its content part where it lies, as split_signature would give it, so that
// a text held whole is not copied; true when a marker was found (its signature text is dropped).
bool cut_to_content_part(std::string& text, std::string_view marker);

// content part + "\n\n" + the marker centred in LINE_WIDTH characters (right padding and
// trailing white space dropped) + "\n" + the signature in lines of LINE_WIDTH characters joined
// by "\n". No final line feed and no carriage return is written. Logs the line width at Debug.
std::string build_signed_content(std::string_view content_part, std::string_view marker,
                                 std::string_view signature);

}  // namespace kestrov::core
