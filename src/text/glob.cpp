// A pattern is a list of components, and matching a path is a walk of a small automaton over
// the path's components: a position is how many pattern components have been matched, "**"
// may stay at its position for any component or step over it for none, and every other
// component steps one on when it matches. A path matches when the last position is reachable
// after its last component; a directory may hold a match when any earlier position is. Within
// a component, '*' is matched greedily and backtracks to the last star only, which is enough for
// patterns without nesting and never takes more than the product of the two lengths.
#include "text/glob.hpp"

#include <optional>

#include "text/utf8.hpp"

namespace kestrov::text {
namespace {

constexpr std::string_view ANY_DEPTH = "**";

// The character at the start of `text` (not empty): the code point of a well-formed sequence,
// or, where none begins, the byte lifted above every code point so that it equals only itself.
struct Char {
  char32_t value;
  std::size_t length;
};

Char char_at(std::string_view text) {
  if (auto c = first_utf8_char(text)) return {c->code_point, c->length};
  return {static_cast<char32_t>(0x110000 + static_cast<unsigned char>(text[0])), 1};
}

// The components of `path` between its slashes, without empty and "." ones.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") components.push_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// The bracket expression that starts `set` (just after its '['): how long it is up to and
// including its ']', and whether `c` is one of its characters. nullopt when there is no ']'.
struct Bracket {
  std::size_t length;
  bool matched;
};

std::optional<Bracket> match_bracket(std::string_view set, char32_t c) {
  std::size_t i = 0;
  const bool negated = !set.empty() && (set[0] == '!' || set[0] == '^');
  if (negated) ++i;
  bool matched = false;
  bool first = true;
  while (i < set.size()) {
    if (set[i] == ']' && !first) return Bracket{i + 1, matched != negated};
    first = false;
    if (set[i] == '\\' && i + 1 < set.size()) ++i;
    const Char low = char_at(set.substr(i));
    i += low.length;
    char32_t high = low.value;
    if (i + 1 < set.size() && set[i] == '-' && set[i + 1] != ']') {
      ++i;
      if (set[i] == '\\' && i + 1 < set.size()) ++i;
      const Char last = char_at(set.substr(i));
      i += last.length;
      high = last.value;
    }
    matched = matched || (low.value <= c && c <= high);
  }
  return std::nullopt;
}

// Whether the name `name` matches the pattern component `pattern`, whose brackets are closed.
bool match_component(std::string_view pattern, std::string_view name) {
  if (is_hidden(name) && !pattern.starts_with('.') && !pattern.starts_with("\\.")) return false;
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star_p;  // the pattern just after the last '*'
  std::size_t star_n = 0;             // where in the name that star's run ends now
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char token = pattern[p];
      if (token == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      const Char c = char_at(name.substr(n));
      if (token == '?') {
        ++p;
        n += c.length;
        continue;
      }
      if (token == '[') {
        const auto bracket = match_bracket(pattern.substr(p + 1), c.value);
        if (bracket && bracket->matched) {
          p += 1 + bracket->length;
          n += c.length;
          continue;
        }
      } else {
        const std::size_t literal = token == '\\' && p + 1 < pattern.size() ? p + 1 : p;
        if (pattern[literal] == name[n]) {
          p = literal + 1;
          ++n;
          continue;
        }
      }
    }
    if (!star_p) return false;
    // Let the last star take one more character, and try the rest again from there.
    star_n += char_at(name.substr(star_n)).length;
    p = *star_p;
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether every '[' of `component` has its ']'.
bool brackets_closed(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '\\') {
      ++i;
    } else if (component[i] == '[') {
      const auto bracket = match_bracket(component.substr(i + 1), 0);
      if (!bracket) return false;
      i += bracket->length;
    }
  }
  return true;
}

}  // namespace

std::expected<Glob, GlobError> Glob::parse(std::string_view text) {
  if (text.starts_with('/')) return std::unexpected(GlobError::absolute);
  std::vector<std::string> components;
  for (const std::string_view component : components_of(text)) {
    if (component == "..") return std::unexpected(GlobError::parent);
    if (!brackets_closed(component)) return std::unexpected(GlobError::unclosed_bracket);
    components.emplace_back(component);
  }
  if (components.empty()) return std::unexpected(GlobError::empty);
  // A trailing "**" names what is inside a directory, not the directory (or a file of that
  // name) itself: it is "**/*".
  if (components.back() == ANY_DEPTH) components.emplace_back("*");
  return Glob(std::move(components));
}

std::vector<bool> Glob::positions_after(std::string_view path) const {
  const std::size_t count = components_.size();
  // A "**" at a reachable position makes the one after it reachable too, without a component.
  const auto close = [&](std::vector<bool>& at) {
    for (std::size_t p = 0; p < count; ++p) {
      if (at[p] && components_[p] == ANY_DEPTH) at[p + 1] = true;
    }
  };
  std::vector<bool> at(count + 1, false);
  at[0] = true;
  close(at);
  for (const std::string_view name : components_of(path)) {
    std::vector<bool> next(count + 1, false);
    for (std::size_t p = 0; p < count; ++p) {
      if (!at[p]) continue;
      if (components_[p] == ANY_DEPTH) {
        if (!is_hidden(name)) next[p] = true;
      } else if (match_component(components_[p], name)) {
        next[p + 1] = true;
      }
    }
    close(next);
    at = std::move(next);
  }
  return at;
}

bool Glob::matches(std::string_view path) const { return positions_after(path).back(); }

bool Glob::may_match_below(std::string_view directory) const {
  const std::vector<bool> at = positions_after(directory);
  for (std::size_t p = 0; p < components_.size(); ++p) {
    if (at[p]) return true;
  }
  return false;
}

}  // namespace kestrov::text
