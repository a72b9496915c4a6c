#include "os/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>
#include <vector>

#include "os/files.hpp"
#include "os/signal_cleanup.hpp"

namespace kestrov::os {
namespace {

// The same bound the kernel puts on a chain of symbolic links.
constexpr int MAX_LINK_HOPS = 40;

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that `path` names when it is one of the process's own open descriptors
// ("/dev/fd/1", "/proc/self/fd/1"; "/dev/stdout" links to the latter).
std::optional<int> own_descriptor(std::string_view path) {
  const std::string own_directory = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view directory : {std::string_view("/proc/self/fd/"), std::string_view("/dev/fd/"),
                                           std::string_view(own_directory)}) {
    if (!path.starts_with(directory)) continue;
    const std::string_view digits = path.substr(directory.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
  }
  return std::nullopt;
}

// Follows `path` through symbolic links to the name that is finally written, without
// requiring it to exist: a dangling link leads to the file it would create. Relative link
// targets are taken from the directory of the link. A name of one of the process's own
// descriptors ends the walk: what it links to is not a file to replace but a stream already open.
std::expected<std::string, int> resolve_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    if (own_descriptor(path)) return path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = !next.empty() && next.front() == '/' ? next : directory_of(path) + "/" + next;
  }
  return std::unexpected(ELOOP);
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Writes to a device, pipe or socket as to any stream: there is nothing to replace.
int write_to_stream(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = write_all(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Opens the destination for writing in place, for reading too where the process may: glibc's
// posix_fallocate, on a file system that cannot reserve space itself, reads each block it
// reserves (it never changes a byte that is not zero). O_NONBLOCK keeps a FIFO that took the
// file's place meanwhile from blocking us; it does nothing to a regular file.
std::expected<Fd, int> open_for_writing(const std::string& path, int create) {
  constexpr int FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | FLAGS | create, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | FLAGS | create, 0666);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// Writes `data` over the regular file open at `fd`: the new length is reserved before the old
// content is touched, then written from the start, the rest cut off and the whole flushed. A
// signal that ends the run waits until the new content is whole, since no old copy is left.
int write_in_place(int fd, std::string_view data) {
  const auto length = static_cast<off_t>(data.size());
  if (length > 0) {
    const int error = ::posix_fallocate(fd, 0, length);
    // EBADF: the file is write-only for us and the file system can only reserve by reading.
    if (error != 0 && error != EBADF) return error;
  }
  {
    const SignalsDeferred deferred;
    if (const int error = write_all(fd, data); error != 0) return error;
    if (::ftruncate(fd, length) != 0) return errno;
  }
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Gives the temporary file the owner and group of the file it replaces. False where the
// process may not: another user's file, or a group it is not a member of.
bool take_ownership_of(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
  return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    // The file and its registration for removal on a signal come into being together.
    const SignalsDeferred deferred;
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      path_.clear();
    } else {
      removal_ = RemoveOnSignal(path_);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  // Why the file could not be made (an errno value), or 0.
  int error() const { return error_; }
  const std::string& path() const { return path_; }

  // Closes the descriptor; returns 0 or the errno (a deferred write error can surface here).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  // The file now lives at its destination and is no longer ours to remove.
  void release() {
    path_.clear();
    removal_.release();
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  RemoveOnSignal removal_;  // withdrawn after the destructor has removed the file
};

}  // namespace

int replace_file(const std::string& path, std::string_view data) {
  auto target = resolve_links(path);
  if (!target) return target.error();
  // `-o /dev/stdout`: written to the stream the caller opened, at its position (after what a
  // `>>` redirection holds), whether it is a pipe, a terminal or a file.
  if (const auto fd = own_descriptor(*target)) return write_all(*fd, data);

  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  if (exists && !S_ISREG(old.st_mode)) return write_to_stream(path, data);

  // Opened before anything else: a file the process may not write is refused, as writing it in
  // place would be, rather than replaced behind the user's back.
  Fd existing;
  if (exists) {
    auto opened = open_for_writing(*target, 0);
    if (!opened) return opened.error();
    existing = std::move(*opened);
    if (::fstat(existing.get(), &old) != 0) return errno;
    if (!S_ISREG(old.st_mode)) return write_to_stream(path, data);
    // A rename would leave the file's other names with the old content.
    if (old.st_nlink > 1) return write_in_place(existing.get(), data);
  }

  TemporaryFile temporary(directory_of(*target) + "/." + base_name(*target) + ".kestrov-XXXXXX");
  if (temporary.fd() < 0) {
    const int error = temporary.error();
    // A full file system (no block, no inode, quota used up): reported, not risked in place.
    if (error == ENOSPC || error == EDQUOT) return error;
    if (!exists) {
      auto created = open_for_writing(*target, O_CREAT);
      if (!created) return created.error();
      existing = std::move(*created);
    }
    return write_in_place(existing.get(), data);
  }
  if (exists && !take_ownership_of(temporary.fd(), old)) {
    return write_in_place(existing.get(), data);
  }
  existing.reset();

  const mode_t mode = exists ? static_cast<mode_t>(old.st_mode & 07777) : new_file_mode();
  if (::fchmod(temporary.fd(), mode) != 0) return errno;
  if (const int error = write_all(temporary.fd(), data); error != 0) return error;
  if (::fsync(temporary.fd()) != 0) return errno;
  if (const int error = temporary.close(); error != 0) return error;
  if (::rename(temporary.path().c_str(), target->c_str()) != 0) return errno;
  temporary.release();

  // Make the rename itself durable; the file is already in place if this fails.
  const int directory = ::open(directory_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
  return 0;
}

}  // namespace kestrov::os

namespace kestrov::os {
namespace {

// Makes a rename or link in the directory of `path` durable; the name is in place already if
// this fails.
void sync_directory_of(const std::string& path) {
  const Fd directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) (void)::fsync(directory.get());
}

}  // namespace

std::expected<StagedFile, int> StagedFile::create(const std::string& path, std::string_view data, bool owner_only,
                                                  bool replace) {
  std::string destination = path;
  if (replace) {
    auto target = resolve_links(path);
    if (!target) return std::unexpected(target.error());
    destination = std::move(*target);
  }
  // mkostemp makes the file 0600, so a secret is never readable by others, not even briefly.
  TemporaryFile temporary(directory_of(destination) + "/." + base_name(destination) + ".kestrov-XXXXXX");
  if (temporary.fd() < 0) return std::unexpected(errno);
  if (!owner_only && ::fchmod(temporary.fd(), new_file_mode()) != 0) return std::unexpected(errno);
  if (const int error = write_all(temporary.fd(), data); error != 0) return std::unexpected(error);
  if (::fsync(temporary.fd()) != 0) return std::unexpected(errno);
  if (const int error = temporary.close(); error != 0) return std::unexpected(error);
  StagedFile staged(temporary.path(), std::move(destination), replace);
  temporary.release();
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})),
      destination_(std::move(other.destination_)),
      replace_(other.replace_),
      placed_(std::exchange(other.placed_, false)) {}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int StagedFile::place() {
  if (replace_) {
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return errno;
  } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that kind of rename: a hard link is refused just the same when the
    // name is taken.
    if (::link(temporary_.c_str(), destination_.c_str()) != 0) return errno;
    (void)::unlink(temporary_.c_str());
  }
  temporary_.clear();
  placed_ = true;
  sync_directory_of(destination_);
  return 0;
}

int StagedFile::withdraw() {
  if (!placed_) return 0;
  if (::unlink(destination_.c_str()) != 0) return errno;
  placed_ = false;
  return 0;
}

}  // namespace kestrov::os
