// Listing the files of a directory tree, for a configuration that names its files by pattern.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/system_error.hpp"

namespace kestrov::os {

// A directory of the tree that could not be listed, and why.
struct TreeError {
  std::string directory;  // as `root` joined with its path below it
  Errno error;
  friend bool operator==(const TreeError&, const TreeError&) = default;
};

// Decides whether the walk goes into the directory at `path`, relative to the root
// ("limits", "services/api"); the root itself is always listed.
using EnterDirectory = std::function<bool(std::string_view path)>;

// The regular files below the directory `root`, each named by its path relative to `root`
// ("limits/eu/edge.txt"), in no particular order. A symbolic link counts as what it points to
// when that is a regular file; a symbolic link to a directory is never followed, so the walk
// cannot loop or leave the tree, and neither is a directory named ".git". Fails on the first
// directory that cannot be listed.
std::expected<std::vector<std::string>, TreeError> list_files(const std::string& root,
                                                              const EnterDirectory& enter);

}  // namespace kestrov::os
