#include "crypto/pem.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "text/utf8.hpp"

namespace kestrov::crypto::pem {
namespace {

constexpr std::string_view DASHES = "-----";
constexpr std::string_view BEGIN = "-----BEGIN ";
constexpr std::string_view END = "-----END ";
constexpr std::size_t LINE_LENGTH = 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

// Takes the next line off `text`, without its LF or CR LF.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// "<label>" from "-----BEGIN <label>-----" (or END).
std::optional<std::string_view> label_in(std::string_view line, std::string_view opening) {
  if (!line.starts_with(opening) || !line.ends_with(DASHES) ||
      line.size() < opening.size() + DASHES.size()) {
    return std::nullopt;
  }
  return line.substr(opening.size(), line.size() - opening.size() - DASHES.size());
}

// Whether `bytes` read as text: UTF-8 without control characters but white space. The bytes of
// a DER file never do, so that a DER key is never searched for a block.
bool is_text(std::string_view bytes) {
  const auto control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && !is_space(c)) || byte == 0x7f;
  };
  return std::ranges::none_of(bytes, control) && text::is_valid_utf8(bytes);
}

// A block found in a text: its label, and what follows its BEGIN line.
struct Opening {
  std::string_view label;
  std::string_view rest;
};

// The first line of `text` that begins, after white space, with "-----BEGIN ", when what stands
// before it is text (RFC 7468 lets explanatory text precede a block, as key distributions write
// it); nullopt when there is none or that line is no BEGIN line.
std::optional<Opening> find_opening(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t start = text.size() - rest.size();
    const std::string_view line = trim_start(next_line(rest));
    if (!line.starts_with(BEGIN)) continue;
    if (!is_text(text.substr(0, start))) return std::nullopt;
    const auto label = label_in(line, BEGIN);
    if (!label) return std::nullopt;
    return Opening{*label, rest};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> label_of(ByteView bytes) {
  const auto opening = find_opening(text_of(bytes));
  if (!opening) return std::nullopt;
  return std::string(opening->label);
}

std::optional<std::string> decode(ByteView bytes, std::string_view label) {
  const auto opening = find_opening(text_of(bytes));
  if (!opening || opening->label != label) return std::nullopt;
  std::string_view text = opening->rest;

  std::string body;
  for (;;) {
    if (text.empty()) return std::nullopt;  // no END line
    const std::string_view line = next_line(text);
    if (line.starts_with(END)) {
      if (label_in(line, END) != label) return std::nullopt;
      break;
    }
    body += line;
  }
  // Text may follow the block too, but never another block: which of two keys is meant is not
  // for the reader to guess.
  if (!is_text(text) || text.find(BEGIN) != std::string_view::npos) return std::nullopt;
  if (body.empty()) return std::nullopt;
  return base64_decode(body);
}

std::string encode(std::string_view label, ByteView der) {
  const std::string base64 = base64_encode(der);
  std::string text;
  text.reserve(2 * (BEGIN.size() + label.size() + DASHES.size() + 1) + base64.size() +
               base64.size() / LINE_LENGTH + 1);
  text.append(BEGIN).append(label).append(DASHES).push_back('\n');
  for (std::size_t start = 0; start < base64.size(); start += LINE_LENGTH) {
    text.append(base64, start, LINE_LENGTH).push_back('\n');
  }
  text.append(END).append(label).append(DASHES).push_back('\n');
  return text;
}

}  // namespace kestrov::crypto::pem
