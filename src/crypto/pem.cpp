#include "crypto/pem.hpp"

#include "crypto/base64.hpp"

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

}  // namespace

std::optional<std::string> label_of(ByteView bytes) {
  std::string_view text = trim_start(text_of(bytes));
  const auto label = label_in(next_line(text), BEGIN);
  if (!label) return std::nullopt;
  return std::string(*label);
}

std::optional<std::string> decode(ByteView bytes, std::string_view label) {
  std::string_view text = trim_start(text_of(bytes));
  if (label_in(next_line(text), BEGIN) != label) return std::nullopt;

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
  if (!trim_start(text).empty()) return std::nullopt;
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
