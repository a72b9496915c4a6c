// Splitting and laying out signed limit files. Trimming matters for more than looks: the content
// part is what gets signed, so it must come out the same whether a file ends in one line feed,
// several, spaces, or CR LF, and a signed file split again must give back exactly the part that
// was signed. That is what makes re-signing byte-stable.
#include "core/signature.hpp"

#include <algorithm>
#include <array>

#include "constants.hpp"
#include "core/log.hpp"
#include "crypto/base64.hpp"

namespace kestrov::core {
namespace {

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 18> MULTI_BYTE_SPACES = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
};
constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte length of the white space character that `text` begins with, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (is_ascii_space(text.front())) return 1;
  for (const std::string_view space : MULTI_BYTE_SPACES) {
    if (text.starts_with(space)) return space.size();
  }
  return text.starts_with(IDEOGRAPHIC_SPACE) ? IDEOGRAPHIC_SPACE.size() : 0;
}

// Byte length of the white space character that `text` ends with, or 0. UTF-8 is
// self-synchronising, so a suffix match is always a whole character.
std::size_t trailing_space_length(std::string_view text) {
  if (is_ascii_space(text.back())) return 1;
  for (const std::string_view space : MULTI_BYTE_SPACES) {
    if (text.ends_with(space)) return space.size();
  }
  return text.ends_with(IDEOGRAPHIC_SPACE) ? IDEOGRAPHIC_SPACE.size() : 0;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Number of Unicode scalar values in UTF-8 text: every byte that is not a continuation byte
// starts one.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += is_continuation_byte(c) ? 0U : 1U;
  return count;
}

// Byte length of the first `chars` characters of `text` (all of it when shorter).
std::size_t prefix_length(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (!is_continuation_byte(text[i]) && chars-- == 0) break;
  }
  return i;
}

}  // namespace

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = trailing_space_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = leading_space_length(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  return trim_end(text);
}

std::string remove_white_space(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    const std::size_t space = leading_space_length(text);
    if (space == 0) kept.push_back(text.front());
    text.remove_prefix(space == 0 ? 1 : space);
  }
  return kept;
}

namespace {

std::size_t first_marker(std::string_view content, std::string_view marker) {
  return marker.empty() ? std::string_view::npos : content.find(marker);
}

}  // namespace

std::optional<std::string_view> marker_fault(std::string_view marker) {
  if (marker.empty()) return "must not be empty";
  const std::string_view trimmed = trim(marker);
  if (trimmed.empty()) return "must not be blank";
  if (trimmed.size() != marker.size()) return "must not begin or end with white space";
  if (std::ranges::all_of(marker, crypto::is_base64_character))
    return "must hold a character outside the Base64 alphabet";
  return std::nullopt;
}

std::optional<SignatureBlock> read_signature_block(std::string_view content,
                                                   std::string_view marker) {
  const std::size_t first = first_marker(content, marker);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = content.substr(first + marker.size());
  std::optional<SignatureBlock> block;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, feed));
    const std::string_view after =
        feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    if (!line.empty() && std::ranges::all_of(line, crypto::is_base64_character)) {
      if (!block) block.emplace();
      block->base64.append(line);
    } else if (!line.empty() || block) {
      // The block has ended, or never began: past a blank line only white space may follow it.
      if (block) block->text_after = !line.empty() || !trim(after).empty();
      return block;
    }
    rest = after;
  }
  return block;
}

std::string_view content_part_of(std::string_view content, std::string_view marker) {
  return trim(content.substr(0, first_marker(content, marker)));
}

bool cut_to_content_part(std::string& text, std::string_view marker) {
  const bool found = first_marker(text, marker) != std::string_view::npos;
  const std::string_view part = content_part_of(text, marker);
  const auto start = static_cast<std::size_t>(part.data() - text.data());
  text.resize(start + part.size());
  text.erase(0, start);
  return found;
}

SplitContent split_signature(std::string_view content, std::string_view marker) {
  const std::size_t first = first_marker(content, marker);
  std::string content_part(trim(content.substr(0, first)));
  if (first == std::string_view::npos) return {std::move(content_part), std::nullopt};

  const std::size_t after = first + marker.size();
  const std::size_t second = content.find(marker, after);
  const std::string_view signature_text = content.substr(
      after, second == std::string_view::npos ? std::string_view::npos : second - after);
  return {std::move(content_part), std::string(trim(signature_text))};
}

std::string build_signed_content(std::string_view content_part, std::string_view marker,
                                 std::string_view signature) {
  log_debug(TARGET_UTILS, "Using line width: " + std::to_string(LINE_WIDTH));

  const std::size_t marker_chars = char_count(marker);
  const std::size_t left_padding = marker_chars < LINE_WIDTH ? (LINE_WIDTH - marker_chars) / 2 : 0;
  // The right-hand padding is never written: the line ends where the trimmed marker ends.
  const std::string_view marker_text = trim_end(marker);

  std::string signed_content;
  signed_content.reserve(content_part.size() + 2 + left_padding + marker_text.size() + 1 +
                         signature.size() + signature.size() / LINE_WIDTH);
  signed_content.append(content_part);
  signed_content.append("\n\n");
  // A marker of white space only trims away together with its padding.
  if (!marker_text.empty()) signed_content.append(left_padding, ' ');
  signed_content.append(marker_text);
  signed_content.push_back('\n');
  for (std::string_view rest = signature; !rest.empty();) {
    const std::size_t line = prefix_length(rest, LINE_WIDTH);
    signed_content.append(rest.substr(0, line));
    rest.remove_prefix(line);
    if (!rest.empty()) signed_content.push_back('\n');
  }
  return signed_content;
}

}  // namespace kestrov::core
