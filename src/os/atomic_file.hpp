// Writing the user's files so that a failure part-way (disk full, file size limit, a crash)
// never leaves one half written. New content is written to a temporary file beside the
// destination, flushed to disk and renamed over it. Where a rename would change what an existing
// file is to its other names or to its owner, it is written in place instead, with its new
// length reserved on disk before the first old byte is overwritten.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "os/system_error.hpp"
#include "os/temp_file.hpp"

namespace kestrov::os {

// Writes `data` to `path`, replacing any content there.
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
//   its new length and flushed. The old content is read into memory first, and any failure
//   after that (a write, the cut, the flush) puts it back, cut to its old length and flushed,
//   before the error is returned. Only a file that the process may write but not read is
//   written without that copy. A file that writing in place had to create is removed again.
// - Only a missing name (ENOENT) counts as a new file; any other failure to look at `path` is
//   returned, never taken for "not there".
// - A new file gets 0666 less the umask.
// - Devices, pipes and sockets are written to, never replaced. A name of one of the process's
//   own descriptors (`/dev/stdout`, `/dev/fd/N`, `/proc/self/fd/N`) is written through that
//   descriptor as it stands, so `-o /dev/stdout` works into a pipe, and after `>>` appends.
// - The temporary file is removed on every failure; after the rename, the directory is flushed.
std::expected<void, Errno> replace_file(const std::string& path, std::string_view data);

// A new file for `path`, written in full under a temporary name beside it and flushed to disk,
// for TempFile::place() to give it its name: a reader never sees it half written, and a failure
// before then leaves nothing behind. With Existing::replace a symbolic link at `path` is
// followed, and its target is what placing replaces.
std::expected<TempFile, Errno> stage_file(const std::string& path, std::string_view data,
                                          Permissions permissions, Existing existing);

// Why place_together failed: for which of the files, and what the system said.
struct PlacingError {
  std::size_t index = 0;
  Errno error;
  // True when every file has its name and only removing what one of them replaced failed.
  bool placed = false;
  // An old file left under a temporary name beside its own: one that could not be put back, or
  // one that could not be removed once all were placed. Empty when nothing was left.
  std::string left_behind;
};

// Gives each of `files` (from stage_file, each for another destination) its name: all of them,
// or none. Every name is looked at first: a name taken under Existing::keep fails with EEXIST,
// a directory under Existing::replace with EISDIR, before any file is placed. What a file
// replaces is kept aside (a hard link beside it, or a copy where the file system has no hard
// links) until all are placed, and removed then; when one cannot be placed, the ones placed
// before it are taken back: an old file returns to its name, a new name goes again. Signals
// that end the run wait until the files are all placed or all taken back.
std::expected<void, PlacingError> place_together(std::span<TempFile* const> files);

}  // namespace kestrov::os
