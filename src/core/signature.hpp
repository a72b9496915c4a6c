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

// Why `marker` could not open a signature block that is found again, as the configuration's
// message words it: "must not be empty" (it would be found at the start of every content), "must
// not be blank" or "must not begin or end with white space" (its line is written trimmed, so the
// marker would not be on it), "must hold a character outside the Base64 alphabet" (it could occur
// inside a signature block). nullopt for a marker that works.
std::optional<std::string_view> marker_fault(std::string_view marker);

// Separates the content part (the text before the first marker, trimmed) from the signature text
// (from the end of the first marker to the second marker or the end, trimmed; present whenever
// the marker occurs). Text from a second marker on is dropped. An empty marker is never found:
// it would otherwise take every content for a signature block.
SplitContent split_signature(std::string_view content, std::string_view marker);

// The signature block as verification reads it: after the first marker and any blank lines that
// follow it, the run of lines made only of Base64 characters (white space around each line
// ignored).
struct SignatureBlock {
  std::string base64;       // the lines of the block, joined without their white space
  bool text_after = false;  // something other than white space follows the block
  friend bool operator==(const SignatureBlock&, const SignatureBlock&) = default;
};

// The signature block of `content`; nullopt when the marker does not occur, or when the first line
// after it that is not blank holds a character that is not Base64 (or there is none). A block is
// never cut at a second marker: whatever follows it is `text_after`, which no signature covers.
std::optional<SignatureBlock> read_signature_block(std::string_view content,
                                                   std::string_view marker);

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
