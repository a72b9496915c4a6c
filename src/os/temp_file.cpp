#include "os/temp_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kestrov::os {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// In a directory that other users share, a name that cannot be guessed.
constexpr std::size_t SCRATCH_RANDOM_LENGTH = 12;
// Beside the user's own file, a short part: a name near the system's limit on its length still
// leaves room for the temporary name made from it.
constexpr std::size_t BESIDE_RANDOM_LENGTH = 6;
constexpr std::string_view BESIDE_MARK = ".kestrov-";
// Plenty for a directory that merely happens to hold some of our names; a directory where every
// name is taken (or where open fails with EEXIST for another reason) ends the search.
constexpr int MAX_ATTEMPTS = 100;

std::expected<void, Errno> fill_random(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(buffer, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t mode_for(Permissions permissions) {
  if (permissions == Permissions::owner_only) return 0600;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Makes a rename or link in the directory of `path` durable. The name is in place already, so a
// failure here is not one of placing it.
void sync_directory_of(const std::string& path) {
  if (const auto directory = Fd::open(directory_of(path), O_RDONLY | O_DIRECTORY)) {
    (void)::fsync(directory->get());
  }
}

// Creates a new, empty file with exactly the mode of `permissions`.
auto new_file(Permissions permissions) {
  return [permissions](const std::string& path) -> std::expected<Fd, Errno> {
    auto fd = Fd::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) return fd;
    // Set after creation, since the mode given to open is cut by the umask.
    if (::fchmod(fd->get(), mode_for(permissions)) != 0) {
      const Errno error = Errno::last();
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    return fd;
  };
}

}  // namespace

std::expected<std::string, Errno> random_name_part(std::size_t count) {
  // Bytes from 248 up are dropped so that every character is equally likely (248 = 4 * 62).
  constexpr unsigned LIMIT = 256 - 256 % ALPHABET.size();
  std::string name;
  unsigned char bytes[32];
  while (name.size() < count) {
    auto filled = fill_random(bytes, sizeof bytes);
    if (!filled) return std::unexpected(filled.error());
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

std::expected<TempFile, Errno> TempFile::create(const std::string& directory,
                                                std::string_view prefix, std::string_view suffix,
                                                Permissions permissions) {
  return make(directory, prefix, SCRATCH_RANDOM_LENGTH, suffix, new_file(permissions));
}

std::string TempFile::hidden_prefix(const std::string& destination) {
  return "." + base_name(destination) + std::string(BESIDE_MARK);
}

std::expected<TempFile, Errno> TempFile::beside(const std::string& destination,
                                                Permissions permissions, Existing existing) {
  auto file = make(directory_of(destination), hidden_prefix(destination), BESIDE_RANDOM_LENGTH, "",
                   new_file(permissions));
  if (!file) return file;
  file->destination_ = destination;
  file->existing_ = existing;
  return file;
}

std::expected<TempFile, Errno> TempFile::link_beside(const std::string& existing) {
  auto file = make(directory_of(existing), hidden_prefix(existing), BESIDE_RANDOM_LENGTH, "",
                   [&existing](const std::string& path) -> std::expected<Fd, Errno> {
                     if (::link(existing.c_str(), path.c_str()) != 0)
                       return std::unexpected(Errno::last());
                     return Fd();
                   });
  if (!file) return file;
  file->destination_ = existing;
  file->existing_ = Existing::replace;
  return file;
}

std::expected<TempFile, Errno> TempFile::make(std::string directory, std::string_view prefix,
                                              std::size_t random_length, std::string_view suffix,
                                              const Creator& create) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    auto random = random_name_part(random_length);
    if (!random) return std::unexpected(random.error());
    std::string path = directory;
    path.append(prefix).append(*random).append(suffix);
    // The file and its registration for removal on a signal come into being together.
    const SignalsDeferred deferred;
    auto fd = create(path);
    if (!fd) {
      if (fd.error() == Errno{EEXIST}) continue;
      return std::unexpected(fd.error());
    }
    // From here on the file goes away on every path.
    return TempFile(std::move(path), std::move(*fd));
  }
  return std::unexpected(Errno{EEXIST});
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      destination_(std::move(other.destination_)),
      existing_(other.existing_),
      placed_(std::exchange(other.placed_, false)),
      removal_(std::move(other.removal_)) {}

TempFile::~TempFile() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, Errno> TempFile::write(std::string_view data) {
  return write_all(fd_.get(), data);
}

std::expected<void, Errno> TempFile::close() { return fd_.close(); }

std::expected<void, Errno> TempFile::sync_and_close() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(Errno::last());
  return fd_.close();
}

std::expected<void, Errno> TempFile::place() {
  if (destination_.empty()) return std::unexpected(Errno{EINVAL});
  if (fd_.is_open()) {
    if (auto closed = sync_and_close(); !closed) return closed;
  }
  if (existing_ == Existing::replace) {
    if (::rename(path_.c_str(), destination_.c_str()) != 0) return std::unexpected(Errno::last());
  } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination_.c_str(),
                         RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(Errno::last());
    // A file system without that kind of rename: a hard link is refused just the same when the
    // name is taken.
    if (::link(path_.c_str(), destination_.c_str()) != 0) return std::unexpected(Errno::last());
    (void)::unlink(path_.c_str());
  }
  path_.clear();
  removal_.release();
  placed_ = true;
  sync_directory_of(destination_);
  return {};
}

std::expected<void, Errno> TempFile::remove() {
  if (path_.empty()) return {};
  fd_.reset();
  if (::unlink(path_.c_str()) != 0) return std::unexpected(Errno::last());
  removal_.release();
  // So that a crash cannot bring back what the file held under its temporary name.
  sync_directory_of(std::exchange(path_, {}));
  return {};
}

std::string TempFile::leave() {
  fd_.reset();
  removal_.release();
  return std::exchange(path_, {});
}

std::expected<void, Errno> TempFile::withdraw() {
  if (!placed_) return {};
  if (::unlink(destination_.c_str()) != 0) return std::unexpected(Errno::last());
  placed_ = false;
  return {};
}

}  // namespace kestrov::os
