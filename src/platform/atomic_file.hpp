// Safe replacement of a file: the new content is written to a temporary file beside the
// destination, flushed to disk and renamed over it, so that a failure part-way (disk full,
// file size limit, a crash) leaves the old file whole instead of cut short.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestrov::platform {

// Writes `data` to `path`, replacing any file there. Returns 0 or the errno of the failure.
//
// - A symbolic link is followed to its final target, which is replaced; the link stays.
// - An existing file keeps its permission bits (and, where the process may, its owner and
//   group); a new file gets 0666 less the umask.
// - A directory at `path` fails with EISDIR.
// - Where no temporary file can be made in the destination's directory, and for destinations
//   that are not regular files (devices, pipes), the data is written in place instead.
// - The temporary file is removed on every failure.
int replace_file(const std::string& path, std::string_view data);

}  // namespace kestrov::platform

namespace kestrov::platform {

// A new file written in full under a temporary name in the directory of its destination,
// flushed to disk, and only then given its name: a reader never sees it half written, and a
// failure before place() leaves nothing behind (the temporary is removed when the object goes).
class StagedFile {
 public:
  // Stages `data` for `path`. With `owner_only` the file has mode 0600 from its creation on,
  // whatever the umask; else 0666 less the umask. With `replace`, a symbolic link at `path` is
  // followed and its target is what place() replaces. The error is an errno value.
  static std::expected<StagedFile, int> create(const std::string& path, std::string_view data, bool owner_only,
                                               bool replace);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Gives the file its name. With `replace` (see create) whatever is there is replaced in one
  // step; without, the name must be free at that very moment: an entry of that name, even one
  // made since any check the caller did, is never replaced (EEXIST). Returns 0 or the errno.
  int place();

  // Removes a file that place() put in its place; for undoing the first of two files that must
  // appear together. Returns 0 or the errno.
  int withdraw();

 private:
  StagedFile(std::string temporary, std::string destination, bool replace)
      : temporary_(std::move(temporary)), destination_(std::move(destination)), replace_(replace) {}

  std::string temporary_;  // empty once placed
  std::string destination_;
  bool replace_;
  bool placed_ = false;
};

}  // namespace kestrov::platform
