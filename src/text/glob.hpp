// Glob patterns over relative paths, as the configuration names a repository's limit files:
// "limits/*.txt", "services/*/limits/**/*.yaml". A pattern is split at '/' into components,
// and each component of a path must match the component in its place:
//
//   *       any run of characters within one component (none included)
//   ?       one character
//   [...]   one character of the set: "a-z" ranges, "!" or "^" first for the complement, "]"
//           first for itself
//   \c      the character c itself
//   **      as a whole component: any number of components, none included; at the end of a
//           pattern, everything below the directory before it ("limits/**" is "limits/**/*")
//
// As in the shell, a name that starts with "." (a hidden file or folder) is matched only by a
// component that starts with a literal ".": neither a wildcard nor "**" reaches into it. A
// character is a well-formed UTF-8 sequence, or a single byte where none begins, so names that
// are not UTF-8 still match byte for byte.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrov::text {

// Why a pattern is refused.
enum class GlobError {
  empty,             // no component at all ("", "/", ".")
  absolute,          // it starts with '/'
  parent,            // it has a ".." component, which would leave the directory it is for
  unclosed_bracket,  // a '[' without its ']' within the component
};

class Glob {
 public:
  // The pattern `text`; empty and "." components are dropped ("./limits//*.txt" is
  // "limits/*.txt"). Refuses what GlobError names.
  static std::expected<Glob, GlobError> parse(std::string_view text);

  // Whether `path`, relative and '/'-separated, matches the whole pattern.
  bool matches(std::string_view path) const;

  // Whether a path below the directory `directory` (relative, '/'-separated; "" for the top)
  // may match: false lets a walk leave that directory out.
  bool may_match_below(std::string_view directory) const;

  friend bool operator==(const Glob&, const Glob&) = default;

 private:
  explicit Glob(std::vector<std::string> components) : components_(std::move(components)) {}

  // The positions in `components_` reachable after `path`'s components, "**" skipped over.
  std::vector<bool> positions_after(std::string_view path) const;

  std::vector<std::string> components_;
};

}  // namespace kestrov::text
