#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/files.hpp"

namespace kestrov::platform {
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

// Follows `path` through symbolic links to the name that is finally written, without
// requiring it to exist: a dangling link leads to the file it would create. Relative link
// targets are taken from the directory of the link.
std::expected<std::string, int> resolve_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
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

// Opens, truncates and writes the destination itself: the plain way, for when a file cannot
// be put beside it.
int write_in_place(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = write_all(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the descriptor; returns 0 or the errno (a deferred write error can surface here).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  // The file now lives at its destination and is no longer ours to remove.
  void release() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

int replace_file(const std::string& path, std::string_view data) {
  auto target = resolve_links(path);
  if (!target) return target.error();

  struct stat existing {};
  std::optional<struct stat> old;
  if (::stat(target->c_str(), &existing) == 0) old = existing;
  if (old && S_ISDIR(old->st_mode)) return EISDIR;
  // A device, pipe or socket is written to, never replaced by a regular file.
  if (old && !S_ISREG(old->st_mode)) return write_in_place(path, data);

  TemporaryFile temporary(directory_of(*target) + "/." + base_name(*target) + ".kestrov-XXXXXX");
  if (temporary.fd() < 0) return write_in_place(path, data);

  const mode_t mode = old ? static_cast<mode_t>(old->st_mode & 07777) : new_file_mode();
  if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    (void)!::fchown(temporary.fd(), old->st_uid, old->st_gid);  // only where we are allowed
  }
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

}  // namespace kestrov::platform

namespace kestrov::platform {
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

}  // namespace kestrov::platform
