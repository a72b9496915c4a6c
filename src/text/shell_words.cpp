#include "text/shell_words.hpp"

namespace kestrov::text {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters that a backslash escapes inside double quotes; before any other the backslash stays.
bool escapable_in_double_quotes(char c) { return c == '"' || c == '$' || c == '\\' || c == '`'; }

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // A word exists once any part of it is seen, so that "" stays an empty word while a line
  // continuation between blanks makes none.
  bool in_word = false;
  const std::size_t size = command.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = command[i];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 == size) {
        word += c;
        in_word = true;
        ++i;
      } else if (command[i + 1] == '\n') {
        i += 2;
      } else {
        word += command[i + 1];
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        if (i >= size) return std::nullopt;
        const char d = command[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < size) {
          const char next = command[i + 1];
          if (next == '\n') {
            i += 2;
            continue;
          }
          if (escapable_in_double_quotes(next)) {
            word += next;
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace kestrov::text
