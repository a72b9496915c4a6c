// Safe replacement of a file. Where the file's identity allows it, the new content is written to
// a temporary file beside the destination, flushed to disk and renamed over it, so that a failure
// part-way (disk full, file size limit, a crash) leaves the old file whole. Where a rename would
// change what the file is to its other names or to its owner, it is written in place instead,
// with its new length reserved on disk before the first old byte is overwritten.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestrov::os {

// Writes `data` to `path`, replacing any content there. Returns 0 or the errno of the failure.
//
// - A symbolic link is followed to its final target, which is written; the link stays.
// - A directory at `path` fails with EISDIR.
// - An existing file that the process may not write (mode 0444 for its owner, a read-only file
//   system) fails with the error of opening it for writing, and is left untouched.
// - An existing regular file keeps its permission bits, its owner and its group. It is replaced
//   through a temporary file, except that it is written in place when it has more than one hard
//   link (so that every name sees the new content), when the temporary file cannot be given its
//   owner and group (another user's file), and when no temporary file can be made beside it for
//   a reason other than lack of space (a directory the process may not write into, a name too
//   long to extend).
// - When the temporary file cannot be made for lack of space or inodes (ENOSPC, EDQUOT), that
//   error is returned and the old file is left as it was: writing in place would cut it short.
// - Writing in place reserves the new length first (posix_fallocate), so that a full disk fails
//   before anything is overwritten; then the data is written from the start, the file is cut to
//   its new length and flushed. Only an I/O error after the reservation can leave it mixed.
// - A new file gets 0666 less the umask.
// - Devices, pipes and sockets are written to, never replaced. A name of one of the process's
//   own descriptors (`/dev/stdout`, `/dev/fd/N`, `/proc/self/fd/N`) is written through that
//   descriptor as it stands, so `-o /dev/stdout` works into a pipe, and after `>>` appends.
// - The temporary file is removed on every failure; after the rename, the directory is flushed.
int replace_file(const std::string& path, std::string_view data);

}  // namespace kestrov::os

namespace kestrov::os {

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

}  // namespace kestrov::os
