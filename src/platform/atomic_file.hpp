// Safe replacement of a file: the new content is written to a temporary file beside the
// destination, flushed to disk and renamed over it, so that a failure part-way (disk full,
// file size limit, a crash) leaves the old file whole instead of cut short.
#pragma once

#include <string>
#include <string_view>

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
