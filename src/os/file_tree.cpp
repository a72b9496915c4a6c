/*
 * Walks a directory tree with a stack of pending directories instead of recursion, so just one
 * directory is open at a time. Paths stay relative to the root and are joined to it for opening
 * and for errors. A directory that cannot be opened or read ends the walk and drops the files
 * found so far; a single entry that cannot be examined is skipped.
 */
#include "os/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace kestrov::os {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// An empty base adds no slash, so "limits" directly under the root stays "limits".
std::string joined(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string path(base);
  path += '/';
  path += name;
  return path;
}

}  // namespace

std::expected<std::vector<std::string>, TreeError> list_files(const std::string& root,
                                                              const EnterDirectory& enter) {
  std::vector<std::string> files;
  std::vector<std::string> pending = {""};  // directories to list, relative to `root`
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string directory = relative.empty() ? root : joined(root, relative);
    // O_NOFOLLOW: a directory that was replaced by a link since it was seen is not entered.
    const int fd = ::open(directory.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::unexpected(TreeError{directory, Errno::last()});
    const DirHandle dir(::fdopendir(fd));
    if (!dir) {
      // Saved first, since close() may overwrite errno; a failed fdopendir leaves `fd` to be
      // closed here.
      const Errno error = Errno::last();
      ::close(fd);
      return std::unexpected(TreeError{directory, error});
    }
    for (;;) {
      // readdir returns null both at the end and on failure; only errno tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(TreeError{directory, Errno::last()});
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat link {};
      if (::fstatat(fd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string path = joined(relative, name);
      if (S_ISDIR(link.st_mode)) {
        if (name != ".git" && enter(path)) pending.push_back(std::move(path));
        continue;
      }
      struct stat target = link;
      // A dangling link is skipped here, and a link to a directory fails the regular-file test
      // below.
      if (S_ISLNK(link.st_mode) && ::fstatat(fd, entry->d_name, &target, 0) != 0) continue;
      if (S_ISREG(target.st_mode)) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace kestrov::os
