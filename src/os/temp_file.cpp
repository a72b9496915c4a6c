#include "os/temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "os/files.hpp"

namespace kestrov::os {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t NAME_LENGTH = 12;
// Plenty for a directory that merely happens to hold some of our names; a directory where every
// name is taken (or where open fails with EEXIST for another reason) ends the search.
constexpr int MAX_ATTEMPTS = 100;

int fill_random(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(buffer, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace

std::expected<std::string, int> random_name_part(std::size_t count) {
  // Bytes from 248 up are dropped so that every character is equally likely (248 = 4 * 62).
  constexpr unsigned LIMIT = 256 - 256 % ALPHABET.size();
  std::string name;
  unsigned char bytes[32];
  while (name.size() < count) {
    if (const int error = fill_random(bytes, sizeof bytes); error != 0) return std::unexpected(error);
    for (const unsigned char byte : bytes) {
      if (byte >= LIMIT || name.size() == count) continue;
      name += ALPHABET[byte % ALPHABET.size()];
    }
  }
  return name;
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::expected<TempFile, int> TempFile::create(const std::string& directory, std::string_view prefix,
                                              std::string_view suffix, std::string_view content) {
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    auto random = random_name_part(NAME_LENGTH);
    if (!random) return std::unexpected(random.error());
    std::string path = base;
    path.append(prefix).append(*random).append(suffix);
    // The file and its registration for removal on a signal come into being together.
    const SignalsDeferred deferred;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    TempFile file(std::move(path));  // from here on the file goes away on every path
    int error = write_all(fd, content);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return std::unexpected(error);
    return file;
  }
  return std::unexpected(EEXIST);
}

TempFile::TempFile(std::string path) : path_(std::move(path)), removal_(path_) {}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), removal_(std::move(other.removal_)) {
  other.path_.clear();
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace kestrov::os
