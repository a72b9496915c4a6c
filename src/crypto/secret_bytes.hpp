// Memory for secrets (a private key's file, its encoding) that is wiped before it is released,
// and reading a key file, or a file that holds a PIN or a passphrase, straight into it.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <span>
#include <string>

#include "crypto/bytes.hpp"
#include "os/system_error.hpp"

namespace kestrov::crypto {

// A fixed-size heap buffer of bytes that is overwritten with zeros when it is destroyed or
// replaced. Move-only: moving hands over the block, so no copy of the bytes is ever left behind.
// Unlike std::string it never keeps short contents inside the object itself, where a move would
// copy them and leave the old bytes unwiped.
class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  ByteView view() const { return {data_, size_}; }
  std::span<unsigned char> span() { return {data_, size_}; }

  // Forgets the bytes from `size` on (wiping them); the block itself stays.
  void truncate(std::size_t size);

 private:
  void release() noexcept;

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads the whole file at `path` into wiped memory: no buffer on the way (stack, stdio, string
// growth) keeps a copy. The error is the system error, as for read_file; a file longer than
// `max_size` bytes fails with EFBIG before it is read. The process is made undumpable first
// (os::keep_memory_private), for the rest of the run.
std::expected<SecretBytes, os::Errno> read_secret_file(
    const std::string& path, std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Why read_owner_only_file read nothing: the system error of opening or reading the file (EISDIR
// for a directory, EINVAL for anything else that is no regular file, EFBIG for a file longer than
// allowed); or, with `error` 0, the permission bits (`mode`, e.g. 0644) of a file that group or
// others may read or change.
struct OwnerOnlyFileRefusal {
  os::Errno error;
  unsigned mode = 0;
  friend bool operator==(const OwnerOnlyFileRefusal&, const OwnerOnlyFileRefusal&) = default;
};

// Reads a file that hands over a secret (a PIN, a passphrase) into wiped memory: a regular file
// of at most `max_size` bytes that neither group nor others may read or change, judged on the
// file that was opened, so that it cannot be swapped in between. Its bytes whole, line ends
// included.
std::expected<SecretBytes, OwnerOnlyFileRefusal> read_owner_only_file(const std::string& path,
                                                                      std::size_t max_size);

}  // namespace kestrov::crypto
