// Stream connections to local (Unix domain) sockets, such as the one an SSH agent listens on,
// with reads and writes that either move every byte asked for or say why not.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "os/files.hpp"

namespace kestrov::os {

// Connects to the stream socket at `path`. The error is an errno value; an empty path gives
// ENOENT, a path too long for a socket address ENAMETOOLONG. The descriptor is closed on exec.
std::expected<Fd, int> connect_unix_socket(const std::string& path);

// Writes all of `data` to the connected socket `fd`, retrying short writes and EINTR, without
// SIGPIPE. Returns 0 or the errno.
int send_all(int fd, std::string_view data);

// Reads exactly `buffer.size()` bytes from `fd`, retrying short reads and EINTR. The error is an
// errno value, or 0 when the peer closed the connection first.
std::expected<void, int> read_exact(int fd, std::span<unsigned char> buffer);

}  // namespace kestrov::os
