#include "os/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrov::os {

std::expected<Fd, Errno> Fd::open(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(Errno::last());
  return Fd(fd);
}

std::expected<void, Errno> Fd::close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(Errno::last());
  return {};
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<bool, Errno> look_up_path(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return false;
  return std::unexpected(Errno::last());
}

std::expected<std::string, Errno> read_file(const std::string& path, std::size_t max_size) {
  auto fd = Fd::open(path, O_RDONLY | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  std::string data;
  struct stat info {};
  if (::fstat(fd->get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > max_size) return std::unexpected(Errno{EFBIG});
    data.reserve(size);
  }
  char buffer[65536];
  for (;;) {
    // One byte past the limit is enough to know that the source is too large.
    const std::size_t room = max_size - data.size();
    const ssize_t got = ::read(fd->get(), buffer, room < sizeof buffer ? room + 1 : sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    if (got == 0) return data;
    if (static_cast<std::size_t>(got) > room) return std::unexpected(Errno{EFBIG});
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<void, Errno> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // A descriptor that another program made non-blocking (a shared terminal or pipe) is
      // waited on until it takes more, rather than losing what it could not take at once.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return std::unexpected(Errno::last());
    }
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

bool name_taken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::expected<FileIdentity, Errno> file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(Errno::last());
  return FileIdentity{info.st_dev, info.st_ino};
}

void hold_closed_standard_outputs() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd` itself when the ones below are open;
    // otherwise it is moved there.
    const int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held >= 0 && held != fd) {
      (void)::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace kestrov::os
