#include "os/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "os/files.hpp"
#include "os/signal_cleanup.hpp"

namespace kestrov::os {
namespace {

// The same bound the kernel puts on a chain of symbolic links.
constexpr int MAX_LINK_HOPS = 40;

// The descriptor that `path` names when it is one of the process's own open descriptors
// ("/dev/fd/1", "/proc/self/fd/1"; "/dev/stdout" links to the latter).
std::optional<int> own_descriptor(std::string_view path) {
  const std::string own_directory = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view directory :
       {std::string_view("/proc/self/fd/"), std::string_view("/dev/fd/"),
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
std::expected<std::string, Errno> resolve_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    if (own_descriptor(path)) return path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(Errno::last());
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) +
                             1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(Errno::last());
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = !next.empty() && next.front() == '/' ? next : directory_of(path) + "/" + next;
  }
  return std::unexpected(Errno{ELOOP});
}

// Writes to a device, pipe or socket as to any stream: there is nothing to replace.
std::expected<void, Errno> write_to_stream(const std::string& path, std::string_view data) {
  auto fd = Fd::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(fd->get(), data); !written) return written;
  return fd->close();
}

// Opens the destination for writing in place, for reading too where the process may: glibc's
// posix_fallocate, on a file system that cannot reserve space itself, reads each block it
// reserves (it never changes a byte that is not zero). O_NONBLOCK keeps a FIFO that took the
// file's place meanwhile from blocking us; it does nothing to a regular file.
std::expected<Fd, Errno> open_for_writing(const std::string& path, int create) {
  constexpr int FLAGS = O_NOCTTY | O_NONBLOCK;
  auto fd = Fd::open(path, O_RDWR | FLAGS | create, 0666);
  if (!fd && fd.error() == Errno{EACCES}) fd = Fd::open(path, O_WRONLY | FLAGS | create, 0666);
  return fd;
}

// Writes all of `data` at `offset`; the descriptor's own offset stays.
std::expected<void, Errno> write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t wrote = ::pwrite(fd, data.data(), data.size(), offset);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    data.remove_prefix(static_cast<std::size_t>(wrote));
    offset += wrote;
  }
  return {};
}

// The first `size` bytes of the file open at `fd`, read from its start; the offset stays.
std::expected<std::string, Errno> read_all_at_start(int fd, off_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno::last());
    }
    if (got == 0) break;  // cut short meanwhile: what is there is what there was
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Makes `data` the whole content of the file open at `fd`, flushed to disk.
std::expected<void, Errno> overwrite(int fd, std::string_view data) {
  const auto length = static_cast<off_t>(data.size());
  if (auto written = write_all_at(fd, data, 0); !written) return written;
  if (::ftruncate(fd, length) != 0) return std::unexpected(Errno::last());
  if (::fsync(fd) != 0) return std::unexpected(Errno::last());
  return {};
}

// Writes `data` over the regular file open at `fd`. The new length is reserved before the old
// content is touched, so that a full disk fails first; the old content is kept in memory (where
// the file may be read), so that any failure once a byte changed puts it back before the error
// is reported. A signal that ends the run waits until the file holds the one or the other whole.
std::expected<void, Errno> write_in_place(const Fd& fd, std::string_view data) {
  struct stat old {};
  if (::fstat(fd.get(), &old) != 0) return std::unexpected(Errno::last());
  std::optional<std::string> old_content;
  // A file we may write but not read is written without that copy: there is no other way.
  if ((::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDWR) {
    auto read = read_all_at_start(fd.get(), old.st_size);
    if (!read) return std::unexpected(read.error());
    old_content = std::move(*read);
  }

  const SignalsDeferred deferred;
  const auto length = static_cast<off_t>(data.size());
  if (length > 0) {
    const int error = ::posix_fallocate(fd.get(), 0, length);
    // EBADF: the file is write-only for us and the file system can only reserve by reading.
    if (error != 0 && error != EBADF) {
      // The content is as it was; only a reservation past its end may have made it longer.
      struct stat now {};
      if (::fstat(fd.get(), &now) == 0 && now.st_size != old.st_size)
        (void)::ftruncate(fd.get(), old.st_size);
      return std::unexpected(Errno{error});
    }
  }
  auto written = overwrite(fd.get(), data);
  if (!written && old_content) (void)overwrite(fd.get(), *old_content);
  return written;
}

// Gives the temporary file the owner and group of the file it replaces. False where the
// process may not: another user's file, or a group it is not a member of.
bool take_ownership_of(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
  return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// A copy of the regular file at `path` under a temporary name beside it, with its mode, and its
// owner and group where the process may give them: what is kept aside on a file system without
// hard links. The buffer on the way is wiped, since the file may be a key.
std::expected<TempFile, Errno> copy_beside(const std::string& path) {
  auto source = Fd::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!source) return std::unexpected(source.error());
  struct stat info {};
  if (::fstat(source->get(), &info) != 0) return std::unexpected(Errno::last());
  if (!S_ISREG(info.st_mode)) return std::unexpected(Errno{EPERM});
  auto copy = TempFile::beside(path, Permissions::owner_only, Existing::replace);
  if (!copy) return copy;
  std::array<char, 65536> buffer;
  std::expected<void, Errno> copied;
  for (;;) {
    const ssize_t got = ::read(source->get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) copied = std::unexpected(Errno::last());
      break;
    }
    copied = copy->write({buffer.data(), static_cast<std::size_t>(got)});
    if (!copied) break;
  }
  ::explicit_bzero(buffer.data(), buffer.size());
  if (!copied) return std::unexpected(copied.error());
  (void)take_ownership_of(copy->fd(), info);
  if (::fchmod(copy->fd(), info.st_mode & 07777) != 0) return std::unexpected(Errno::last());
  if (auto synced = copy->sync_and_close(); !synced) return std::unexpected(synced.error());
  return copy;
}

// The file at `path` kept whole under another name while a new one takes its own.
std::expected<TempFile, Errno> keep_aside(const std::string& path) {
  auto linked = TempFile::link_beside(path);
  if (linked) return linked;
  const Errno error = linked.error();
  // A file system without hard links, or a file with as many as it allows.
  if (error == Errno{EPERM} || error == Errno{EMLINK} || error == Errno{EOPNOTSUPP}) {
    if (auto copy = copy_beside(path)) return copy;
  }
  return std::unexpected(error);
}

// Whether `file` can take its name: a free one, or one that is no directory.
std::expected<void, Errno> can_take_its_name(const TempFile& file, bool& replaces) {
  replaces = false;
  struct stat info {};
  if (::lstat(file.destination().c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Errno::last());
  }
  if (file.existing() == Existing::keep) return std::unexpected(Errno{EEXIST});
  if (S_ISDIR(info.st_mode)) return std::unexpected(Errno{EISDIR});
  replaces = true;
  return {};
}

PlacingError failed(std::size_t index, Errno error) {
  return {.index = index, .error = error, .placed = false, .left_behind = {}};
}

}  // namespace

std::expected<void, PlacingError> place_together(std::span<TempFile* const> files) {
  std::vector<std::optional<TempFile>> old(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool replaces = false;
    if (auto free = can_take_its_name(*files[i], replaces); !free)
      return std::unexpected(failed(i, free.error()));
    if (!replaces) continue;
    auto aside = keep_aside(files[i]->destination());
    if (!aside) return std::unexpected(failed(i, aside.error()));
    old[i].emplace(std::move(*aside));
  }

  {
    const SignalsDeferred deferred;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto placed = files[i]->place();
      if (placed) continue;
      PlacingError failure = failed(i, placed.error());
      for (std::size_t j = i; j-- > 0;) {
        if (!old[j]) {
          (void)files[j]->withdraw();
        } else if (!old[j]->place()) {
          failure.left_behind = old[j]->leave();
        }
      }
      return std::unexpected(std::move(failure));
    }
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!old[i]) continue;
    if (auto removed = old[i]->remove(); !removed) {
      return std::unexpected(PlacingError{
          .index = i, .error = removed.error(), .placed = true, .left_behind = old[i]->leave()});
    }
  }
  return {};
}

std::expected<void, Errno> replace_file(const std::string& path, std::string_view data) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(target.error());
  // `-o /dev/stdout`: written to the stream the caller opened, at its position (after what a
  // `>>` redirection holds), whether it is a pipe, a terminal or a file.
  if (const auto fd = own_descriptor(*target)) return write_all(*fd, data);

  // Only a name that is not there is a new file: any other failure to look (an I/O error, say)
  // is no reason to replace what may be a file with other names.
  struct stat old {};
  bool exists = true;
  if (::stat(target->c_str(), &old) != 0) {
    if (errno != ENOENT) return std::unexpected(Errno::last());
    exists = false;
  }
  if (exists && S_ISDIR(old.st_mode)) return std::unexpected(Errno{EISDIR});
  if (exists && !S_ISREG(old.st_mode)) return write_to_stream(path, data);

  // Opened before anything else: a file the process may not write is refused, as writing it in
  // place would be, rather than replaced behind the user's back.
  Fd existing;
  if (exists) {
    auto opened = open_for_writing(*target, 0);
    if (!opened) return std::unexpected(opened.error());
    existing = std::move(*opened);
    if (::fstat(existing.get(), &old) != 0) return std::unexpected(Errno::last());
    if (!S_ISREG(old.st_mode)) return write_to_stream(path, data);
    // A rename would leave the file's other names with the old content.
    if (old.st_nlink > 1) return write_in_place(existing, data);
  }

  // A replacement is its owner's alone until it has the owner, group and mode it keeps.
  auto temporary = TempFile::beside(
      *target, exists ? Permissions::owner_only : Permissions::default_umask, Existing::replace);
  if (!temporary) {
    // A full file system (no block, no inode, quota used up): reported, not risked in place.
    if (temporary.error() == Errno{ENOSPC} || temporary.error() == Errno{EDQUOT}) {
      return std::unexpected(temporary.error());
    }
    if (exists) return write_in_place(existing, data);
    auto created = open_for_writing(*target, O_CREAT | O_EXCL);
    if (!created) return std::unexpected(created.error());
    auto written = write_in_place(*created, data);
    // Nothing was there before: a file that could not be written whole goes again.
    if (!written) (void)::unlink(target->c_str());
    return written;
  }
  if (exists) {
    if (!take_ownership_of(temporary->fd(), old)) return write_in_place(existing, data);
    // After the owner: giving a file away clears its set-user-ID and set-group-ID bits.
    if (::fchmod(temporary->fd(), old.st_mode & 07777) != 0) return std::unexpected(Errno::last());
  }
  existing.reset();

  if (auto written = temporary->write(data); !written) return written;
  return temporary->place();
}

std::expected<TempFile, Errno> stage_file(const std::string& path, std::string_view data,
                                          Permissions permissions, Existing existing) {
  std::string destination = path;
  if (existing == Existing::replace) {
    auto target = resolve_links(path);
    if (!target) return std::unexpected(target.error());
    destination = std::move(*target);
  }
  auto file = TempFile::beside(destination, permissions, existing);
  if (!file) return file;
  if (auto written = file->write(data); !written) return std::unexpected(written.error());
  if (auto synced = file->sync_and_close(); !synced) return std::unexpected(synced.error());
  return file;
}

}  // namespace kestrov::os
