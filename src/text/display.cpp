/*
 * Rewrites untrusted text into a displayable copy, differing between the two entry points only in
 * how line feeds, tabs and carriage returns are treated. A scan first returns text that needs no
 * work unchanged. Otherwise one loop walks the bytes: ASCII is handled byte by byte, and anything
 * higher goes through a strict UTF-8 decoder that decides between copying the sequence, escaping
 * its code point and escaping a single byte. No state outlives a call.
 */
#include "text/display.hpp"

#include <cstdint>
#include <optional>

namespace kestrov::text {
namespace {

enum class Shape { line, block };

constexpr char HEX[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  out += "\\u";
  // Writes exactly four digits, so the code point must not exceed 0xFFFF; the only caller passes
  // values below 0xA0 or reordering controls, the highest being 0x2069.
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code_point >> shift) & 0xF];
}

// The code point that a well-formed UTF-8 sequence at the start of `text` encodes, with its
// length; nullopt when the first byte does not begin one.
struct Decoded {
  std::uint32_t code_point;
  std::size_t length;
};

// `text` must not be empty, since its first byte is read unchecked. An ASCII lead also gives
// nullopt, so callers handle those bytes first.
std::optional<Decoded> decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3Fu);
  }
  // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogates and
  // values past U+10FFFF are not well-formed either.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return Decoded{value, length};
}

bool is_reordering(std::uint32_t code_point) {
  return (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

// Whether any byte of `text` may need an escape: a control, DEL, or anything beyond ASCII.
bool may_need_escapes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return true;
  }
  return false;
}

void append_ascii(std::string& out, std::string_view text, std::size_t at, Shape shape) {
  const char c = text[at];
  switch (c) {
    case '\n':
      if (shape == Shape::block) {
        out += c;
      } else {
        out += "\\n";
      }
      return;
    case '\t':
      if (shape == Shape::block) {
        out += c;
      } else {
        out += "\\t";
      }
      return;
    case '\r':
      // Looks one byte ahead, so in CR CR LF the first CR is escaped and only the second is kept.
      if (shape == Shape::block && at + 1 < text.size() && text[at + 1] == '\n') {
        out += c;
      } else {
        out += "\\r";
      }
      return;
    case '\x1b': out += "\\e"; return;
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) {
    append_byte_escape(out, byte);
  } else {
    out += c;
  }
}

std::string display(std::string_view text, Shape shape) {
  if (!may_need_escapes(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      append_ascii(out, text, at, shape);
      ++at;
      continue;
    }
    const auto decoded = decode(text.substr(at));
    if (!decoded) {
      append_byte_escape(out, byte);
      // Skips one byte only, so a valid character right after a broken lead survives: E2 41
      // becomes "\xe2A".
      ++at;
      continue;
    }
    // Decoded values start at 0x80, so the first test picks out U+0080 to U+009F.
    if (decoded->code_point < 0xA0 || is_reordering(decoded->code_point)) {
      append_code_point_escape(out, decoded->code_point);
    } else {
      out.append(text.substr(at, decoded->length));
    }
    at += decoded->length;
  }
  return out;
}

}  // namespace

std::string display_line(std::string_view text) { return display(text, Shape::line); }

std::string display_block(std::string_view text) { return display(text, Shape::block); }

}  // namespace kestrov::text
