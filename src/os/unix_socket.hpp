// Stream connections to local (Unix domain) sockets, such as the one an SSH agent listens on,
// with reads and writes that either move every byte asked for or say why not.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "os/files.hpp"
#include "os/system_error.hpp"

namespace kestrov::os {

// Connects to the stream socket at `path`. An empty path fails with ENOENT, a path too long for
// a socket address with ENAMETOOLONG. The descriptor is closed on exec.
std::expected<Fd, Errno> connect_unix_socket(const std::string& path);

// Writes all of `data` to the connected socket `fd`, retrying short writes and EINTR. A peer
// that has gone fails with EPIPE, never with SIGPIPE.
std::expected<void, Errno> send_all(int fd, std::string_view data);

// Reads from `fd` until `buffer` is full, retrying short reads and EINTR. Returns the number of
// bytes read, which is less than `buffer.size()` only when the peer closed the connection first.
std::expected<std::size_t, Errno> read_full(int fd, std::span<unsigned char> buffer);

}  // namespace kestrov::os
