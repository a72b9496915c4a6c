#include "crypto/pin_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "os/files.hpp"

namespace kestrov::crypto {
namespace {

using Failed = std::unexpected<PinSourceError>;

// The path `source` names, or nullopt when it names no file.
std::optional<std::string> file_path(std::string_view source) {
  if (source.starts_with("file://")) {
    source.remove_prefix(7);  // an empty authority: the local machine
  } else if (source.starts_with("file:")) {
    source.remove_prefix(5);
  }
  if (!source.starts_with('/')) return std::nullopt;
  return std::string(source);
}

}  // namespace

std::expected<SecretBytes, PinSourceError> read_pin_source(std::string_view source) {
  const auto path = file_path(source);
  if (!path) return Failed(pin_source_error::NotAFile{std::string(source)});
  os::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Failed(pin_source_error::Unreadable{*path, os::Errno::last()});
  // The checks are on the file that was opened, so that it cannot be swapped in between.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return Failed(pin_source_error::Unreadable{*path, os::Errno::last()});
  if (S_ISDIR(info.st_mode)) return Failed(pin_source_error::Unreadable{*path, os::Errno{EISDIR}});
  if (!S_ISREG(info.st_mode)) return Failed(pin_source_error::Unreadable{*path, os::Errno{EINVAL}});
  if ((info.st_mode & 077) != 0) {
    return Failed(
        pin_source_error::OpenToOthers{*path, static_cast<unsigned>(info.st_mode & 07777)});
  }
  if (static_cast<std::size_t>(info.st_size) > MAX_PIN_FILE_SIZE) {
    return Failed(pin_source_error::Unreadable{*path, os::Errno{EFBIG}});
  }
  SecretBytes pin(MAX_PIN_FILE_SIZE + 1);
  std::size_t filled = 0;
  while (filled < pin.size()) {
    const ssize_t got = ::read(fd.get(), pin.data() + filled, pin.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed(pin_source_error::Unreadable{*path, os::Errno::last()});
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > MAX_PIN_FILE_SIZE)
    return Failed(pin_source_error::Unreadable{*path, os::Errno{EFBIG}});
  if (filled > 0 && pin.data()[filled - 1] == '\n') --filled;
  if (filled > 0 && pin.data()[filled - 1] == '\r') --filled;
  pin.truncate(filled);
  return pin;
}

}  // namespace kestrov::crypto
