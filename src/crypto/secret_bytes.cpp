#include "crypto/secret_bytes.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "os/files.hpp"
#include "os/process.hpp"

namespace kestrov::crypto {

SecretBytes::SecretBytes(std::size_t size)
    : data_(size == 0 ? nullptr : new unsigned char[size]()), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::truncate(std::size_t size) {
  if (size >= size_) return;
  ::explicit_bzero(data_ + size, size_ - size);
  size_ = size;
}

void SecretBytes::release() noexcept {
  if (data_ == nullptr) return;
  ::explicit_bzero(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

namespace {

// Reads into `buffer` from `filled` on until the end of the file or of the buffer.
std::expected<std::size_t, os::Errno> read_into(int fd, SecretBytes& buffer, std::size_t filled) {
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os::Errno::last());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

std::expected<SecretBytes, os::Errno> read_secret_file(const std::string& path,
                                                       std::size_t max_size) {
  // Before the first byte is in memory: from here on no core file and no debugger of the same
  // user may see it.
  os::keep_memory_private();
  const os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os::Errno::last());

  // A regular file is read in one piece of its size (plus one byte, to see that it did not grow);
  // anything else (a pipe, a device) in pieces that double, each copy wiped as it is replaced.
  constexpr std::size_t FIRST_PIECE = 4096;
  const std::size_t limit =
      max_size < SIZE_MAX ? max_size + 1 : max_size;  // enough to see a file too long
  std::size_t capacity = FIRST_PIECE;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os::Errno::last());
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (size > max_size) return std::unexpected(os::Errno{EFBIG});
    capacity = size + 1;
  }

  SecretBytes buffer(std::min(capacity, limit));
  std::size_t filled = 0;
  for (;;) {
    auto got = read_into(fd.get(), buffer, filled);
    if (!got) return std::unexpected(got.error());
    filled = *got;
    if (filled > max_size) return std::unexpected(os::Errno{EFBIG});
    if (filled < buffer.size()) break;
    SecretBytes larger(std::min(2 * buffer.size(), limit));
    std::copy_n(buffer.data(), filled, larger.data());
    buffer = std::move(larger);
  }
  buffer.truncate(filled);
  return buffer;
}

std::expected<SecretBytes, OwnerOnlyFileRefusal> read_owner_only_file(const std::string& path,
                                                                      std::size_t max_size) {
  const auto refused = [](os::Errno error, unsigned mode = 0) {
    return std::unexpected(OwnerOnlyFileRefusal{error, mode});
  };
  const os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return refused(os::Errno::last());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refused(os::Errno::last());
  if (S_ISDIR(info.st_mode)) return refused(os::Errno{EISDIR});
  if (!S_ISREG(info.st_mode)) return refused(os::Errno{EINVAL});
  if ((info.st_mode & 077) != 0)
    return refused(os::Errno{}, static_cast<unsigned>(info.st_mode & 07777));
  if (static_cast<std::size_t>(info.st_size) > max_size) return refused(os::Errno{EFBIG});
  // One byte more than allowed, to see a file that grew since it was looked at.
  SecretBytes bytes(max_size + 1);
  auto filled = read_into(fd.get(), bytes, 0);
  if (!filled) return refused(filled.error());
  if (*filled > max_size) return refused(os::Errno{EFBIG});
  bytes.truncate(*filled);
  return bytes;
}

}  // namespace kestrov::crypto
