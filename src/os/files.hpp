// Whole-file reading, descriptor writes and the system error text, over POSIX.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestrov::os {

// Owns a file descriptor and closes it on every path out of a scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The system's description of an error number followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string system_error_text(int error_number);

// Whether `path` has metadata, following symbolic links. A dangling link, a missing file and a
// directory that may not be searched all count as not existing.
bool path_exists(const std::string& path);

// Reads the whole file at `path`: a regular file, or a device, pipe or terminal to its end. At
// most `max_size` + 1 bytes are read, so an endless source such as /dev/zero fails at once with
// EFBIG, as does a regular file whose size is known to be larger. The error is an errno value;
// a directory gives EISDIR.
std::expected<std::string, int> read_file(const std::string& path, std::size_t max_size);

// Writes all of `data` to `fd`, retrying short writes and EINTR. Returns 0 or the errno.
int write_all(int fd, std::string_view data);

// Whether a directory entry named `path` exists, without following a symbolic link there: a
// dangling link takes a name as much as a file does.
bool name_taken(const std::string& path);

// Whether `fd` is a terminal.
bool is_terminal(int fd);

}  // namespace kestrov::os
