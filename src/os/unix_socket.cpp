/*
 * Connects to a local stream socket and moves bytes over it in loops that resume after partial
 * transfers and signal interruptions. Failures come back as the errno of the call, and the
 * returned Fd owns the descriptor that the other two functions only borrow.
 */
#include "os/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrov::os {

std::expected<Fd, Errno> connect_unix_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name must fit with its terminating NUL; a longer one would silently name another socket.
  if (path.empty()) return std::unexpected(Errno{ENOENT});
  if (path.size() >= sizeof address.sun_path) return std::unexpected(Errno{ENAMETOOLONG});
  // The zeroed address supplies the NUL that is not copied here; with Linux's 108-byte sun_path,
  // 107 bytes is the longest path.
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(Errno::last());
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return std::unexpected(Errno::last());
  }
  return fd;
}

std::expected<void, Errno> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, Errno> read_full(int fd, std::span<unsigned char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    // The request is never empty inside the loop, so 0 means end of stream: 3 of 8 bytes then
    // returns 3, not an error.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace kestrov::os
