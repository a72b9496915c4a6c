// Reading a PIN from the file that a pkcs11: URI's pin-source names, into wiped memory, and only
// from a file that no one but its owner can read or change.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/secret_bytes.hpp"
#include "os/system_error.hpp"

namespace kestrov::crypto {

// Longer than any PIN or passphrase a token takes; a longer file is not a PIN file.
inline constexpr std::size_t MAX_PIN_FILE_SIZE = 4096;

// Why a pin-source gave no PIN. The words beside each are those users are to see.
namespace pin_source_error {
// "pin-source 'SOURCE' is not a file: write pin-source=file:/path/to/pin"
struct NotAFile {
  std::string source;
  friend bool operator==(const NotAFile&, const NotAFile&) = default;
};
// "cannot read the PIN file PATH: <system error text>" (EFBIG: longer than 4096 bytes)
struct Unreadable {
  std::string path;
  os::Errno error;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
// "the PIN file PATH can be read or changed by others (mode 0644): chmod 600 PATH"
struct OpenToOthers {
  std::string path;
  unsigned mode;  // the permission bits, e.g. 0644
  friend bool operator==(const OpenToOthers&, const OpenToOthers&) = default;
};
}  // namespace pin_source_error

using PinSourceError = std::variant<pin_source_error::NotAFile, pin_source_error::Unreadable,
                                    pin_source_error::OpenToOthers>;

// The PIN in the file that `source` names: "file:/path", "file:///path" or a plain absolute
// path. The file must be a regular file without group or other permission bits; one final line
// break (LF or CR LF) is not part of the PIN.
std::expected<SecretBytes, PinSourceError> read_pin_source(std::string_view source);

}  // namespace kestrov::crypto
