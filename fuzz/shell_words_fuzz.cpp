// Splits arbitrary editor commands into words. Whatever the split gives must come back
// unchanged when the words are quoted again, with single quotes and with double quotes, and
// joined with blanks; a command without quotes or backslashes splits at its blanks alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/shell_words.hpp"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string single_quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    line += line.empty() ? "'" : " '";
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string double_quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    line += line.empty() ? "\"" : "\t\"";
    for (char c : word) {
      if (c == '"' || c == '$' || c == '\\' || c == '`') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::vector<std::string> blank_split(std::string_view command) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < command.size()) {
    while (at < command.size() && is_blank(command[at])) ++at;
    const std::size_t start = at;
    while (at < command.size() && !is_blank(command[at])) ++at;
    if (at > start) words.emplace_back(command.substr(start, at - start));
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrov::text::split_shell_words;
  const std::string_view command(reinterpret_cast<const char*>(data), size);
  const auto words = split_shell_words(command);
  if (command.find_first_of("'\"\\") == std::string_view::npos) {
    if (words != blank_split(command)) std::abort();
  }
  if (!words) return 0;
  if (split_shell_words(single_quoted(*words)) != words) std::abort();
  // A line feed inside double quotes is kept as it is, and a backslash before it is removed
  // with it, so double quoting is exact for any word.
  if (split_shell_words(double_quoted(*words)) != words) std::abort();
  return 0;
}
