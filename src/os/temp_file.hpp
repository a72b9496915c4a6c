// Files of our own under temporary names: the editor's file, a save's new content before it
// takes the place of the old, a new key before it gets its name. Each is created exclusively,
// under a name that no entry has (another is drawn on a collision), with its mode set
// explicitly, and is registered with the signal clean-up from its creation until it is given
// its final name or removed. Whether the run ends by a return, an error or a signal that the
// clean-up handles, no temporary file is left behind.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "os/files.hpp"
#include "os/signal_cleanup.hpp"

namespace kestrov::os {

// Who may read and write a new file.
enum class Permissions {
  owner_only,     // 0600 whatever the umask, and never open to others, not even briefly: secrets
  default_umask,  // 0666 less the umask, as any new file of the user's
};

// What placing a file does to an entry that has its name already.
enum class Existing {
  keep,     // never replaced: the name must be free at the moment of placing, or EEXIST
  replace,  // replaced in one step, so that a reader sees the old file or the new, never neither
};

// One temporary file, owned: moved, never copied.
class TempFile {
 public:
  // A file in `directory` named `prefix` + 12 random letters and digits + `suffix`, open and
  // empty: a file that is used where it is and removed afterwards. place() refuses it (EINVAL).
  static std::expected<TempFile, Errno> create(const std::string& directory,
                                               std::string_view prefix, std::string_view suffix,
                                               Permissions permissions);

  // A file to become `destination`, open and empty. It is made in the directory of
  // `destination`, so that place() is one rename, and hidden there as "." + the destination's
  // name + ".kestrov-" + 6 random letters and digits. A symbolic link at `destination` is not
  // followed: placing replaces the link itself, or (Existing::keep) finds the name taken.
  static std::expected<TempFile, Errno> beside(const std::string& destination,
                                               Permissions permissions, Existing existing);

  // Another name for the file at `existing`, a hard link hidden beside it as beside() names its
  // files: it keeps that file whole while a new one takes its name, and place() gives the name
  // back to it (replacing whatever has it then). Nothing is copied: on a file system without
  // hard links this fails (EPERM and the like), as link() does.
  static std::expected<TempFile, Errno> link_beside(const std::string& existing);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file unless it was placed; a failure to remove it is ignored.
  ~TempFile();

  // Where the file is while it is temporary; empty once placed or left.
  const std::string& path() const { return path_; }

  // The name that place() gives it, and what that does to an entry there; an empty name for a
  // file made by create().
  const std::string& destination() const { return destination_; }
  Existing existing() const { return existing_; }

  // The open descriptor, still owned here; -1 once the file is closed.
  int fd() const { return fd_.get(); }

  // Appends all of `data`.
  std::expected<void, Errno> write(std::string_view data);

  // Closes the file. A write that the file system deferred can fail here.
  std::expected<void, Errno> close();

  // Flushes the content to disk and closes the file, so that once it has its name a crash
  // cannot leave that name holding a file cut short.
  std::expected<void, Errno> sync_and_close();

  // Gives a file made by beside() its destination's name: flushed and closed first if still
  // open, then renamed, and the rename flushed to disk with the directory. From then on the file
  // is no longer removed, neither by the destructor nor on a signal. With Existing::keep an entry
  // of that name, even one made after any check the caller did, is never replaced (EEXIST).
  std::expected<void, Errno> place();

  // Removes the file from the name place() gave it: for undoing the first of two files that
  // must appear together. Does nothing when the file was not placed.
  std::expected<void, Errno> withdraw();

  // Removes the file from its temporary name now, reporting what the destructor would ignore,
  // and flushes the removal to disk with the directory. Does nothing when it was placed or left.
  std::expected<void, Errno> remove();

  // Leaves the file where it is, under its temporary name, which is returned: neither the
  // destructor nor a signal removes it any more. For a file that holds the only copy of
  // something that could not be put back.
  std::string leave();

 private:
  TempFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)), removal_(path_) {}
  // Makes the file with `create` under a name drawn anew while it is taken (EEXIST), and
  // registers it for removal in the same step.
  using Creator = std::function<std::expected<Fd, Errno>(const std::string& path)>;
  static std::expected<TempFile, Errno> make(std::string directory, std::string_view prefix,
                                             std::size_t random_length, std::string_view suffix,
                                             const Creator& create);
  // The name under which a file made by beside() or link_beside() for `destination` is hidden.
  static std::string hidden_prefix(const std::string& destination);

  std::string path_;  // empty once placed
  Fd fd_;
  std::string destination_;  // empty for a file that is not to be placed
  Existing existing_ = Existing::keep;
  bool placed_ = false;
  RemoveOnSignal removal_;  // withdrawn after the destructor has removed the file
};

// The directory for temporary files: TMPDIR when it is set and not empty, else "/tmp".
std::string temp_directory();

// `count` characters drawn uniformly from A-Z, a-z and 0-9 with the system random source.
std::expected<std::string, Errno> random_name_part(std::size_t count);

}  // namespace kestrov::os
