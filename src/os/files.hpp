// Descriptors, whole-file reading and descriptor writes, over POSIX.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "os/system_error.hpp"

namespace kestrov::os {

// Owns a file descriptor and closes it on every path out of a scope. Every descriptor the tool
// opens is held by one, so none leaks on an early return and none reaches a child by accident.
class Fd {
 public:
  Fd() = default;
  // Takes `fd` over; -1 stands for no descriptor.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // Opens `path` with `flags` and, where it creates a file, `mode` (less the umask). O_CLOEXEC is
  // always added: a child inherits only the descriptors it is handed on purpose.
  static std::expected<Fd, Errno> open(const std::string& path, int flags, mode_t mode = 0);

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Closes the descriptor, ignoring any error.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Closes the descriptor and reports what closing it reported: a write that the file system
  // deferred can fail only here. EINTR counts as closed, since Linux frees the descriptor
  // whatever close says.
  std::expected<void, Errno> close();

 private:
  int fd_ = -1;
};

// The directory part of `path`, all before its last slash: "." for a bare name, "/" for a name
// at the root. Worked out from the text alone; nothing is looked up.
std::string directory_of(const std::string& path);

// Whether `path` has metadata, following symbolic links. A dangling link, a missing file and a
// directory that may not be searched all count as not existing.
bool path_exists(const std::string& path);

// Whether `path` has metadata, following symbolic links, for a caller that must tell a missing
// file from one it failed to look at. Missing is what path_exists counts as not existing (no
// such name, a dangling link, a path through a file or an unsearchable directory); any other
// failure (an I/O error, a loop of links, a name too long) is returned.
std::expected<bool, Errno> look_up_path(const std::string& path);

// Reads the whole file at `path`: a regular file, or a device, pipe or terminal to its end. At
// most `max_size` + 1 bytes are read, so an endless source such as /dev/zero fails at once with
// EFBIG, as does a regular file whose size is known to be larger. A directory gives EISDIR.
std::expected<std::string, Errno> read_file(const std::string& path, std::size_t max_size);

// Writes all of `data` to `fd`, which stays the caller's, retrying short writes and EINTR, and
// waiting on a non-blocking descriptor that is full.
std::expected<void, Errno> write_all(int fd, std::string_view data);

// Whether a directory entry named `path` exists, without following a symbolic link there: a
// dangling link takes a name as much as a file does.
bool name_taken(const std::string& path);

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// What makes a file the same file under any name: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file `path` leads to, symbolic links followed.
std::expected<FileIdentity, Errno> file_identity(const std::string& path);

// Puts the null device, open for reading only, on standard output and standard error where they
// are closed, so that every write there fails (EBADF) as it would on the closed descriptor, and
// no file that the run opens later takes the number and receives what was meant for them.
void hold_closed_standard_outputs();

}  // namespace kestrov::os
