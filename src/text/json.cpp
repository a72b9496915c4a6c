#include "text/json.hpp"

#include "text/utf8.hpp"

namespace kestrov::text {
namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void append_escape(std::string& out, char32_t code_point) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code_point >> shift) & 0xF];
}

// The escape that RFC 8259 gives a C0 control a short form for; 0 where it has none.
char short_escape(char32_t code_point) {
  switch (code_point) {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    const auto c = first_utf8_char(text);
    if (!c) {
      // The bad sequence is as long as the fault that find_utf8_error measures; an unfinished
      // character at the end is one fault too.
      const auto fault = find_utf8_error(text);
      out += REPLACEMENT;
      text.remove_prefix(fault && fault->length ? *fault->length : text.size());
      continue;
    }
    const char32_t code_point = c->code_point;
    if (code_point == '"' || code_point == '\\') {
      out += '\\';
      out += static_cast<char>(code_point);
    } else if (const char escape = short_escape(code_point); escape != 0) {
      out += '\\';
      out += escape;
    } else if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
               code_point == 0x2028 || code_point == 0x2029) {
      append_escape(out, code_point);
    } else {
      out += text.substr(0, c->length);
    }
    text.remove_prefix(c->length);
  }
  out += '"';
  return out;
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value) {
  if (!members_.empty()) members_ += ',';
  members_ += json_string(name);
  members_ += ':';
  members_ += json_string(value);
  return *this;
}

std::string JsonObject::line() const { return "{" + members_ + "}\n"; }

}  // namespace kestrov::text
