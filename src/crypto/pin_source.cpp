/*
 * Turns a pin-source value into a PIN: file_path reduces it to an absolute path,
 * read_owner_only_file loads that file within the size limit, and the line ending is cut from the
 * same buffer.
 */
#include "crypto/pin_source.hpp"

#include <optional>
#include <utility>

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
  auto pin = read_owner_only_file(*path, MAX_PIN_FILE_SIZE);
  if (!pin) {
    // A nonzero mode marks a refusal over permissions; otherwise the system error is reported.
    if (pin.error().mode != 0)
      return Failed(pin_source_error::OpenToOthers{*path, pin.error().mode});
    return Failed(pin_source_error::Unreadable{*path, pin.error().error});
  }
  std::size_t filled = pin->size();
  // LF goes before CR, so "1234\r\n" shrinks from 6 bytes to 4.
  if (filled > 0 && pin->data()[filled - 1] == '\n') --filled;
  if (filled > 0 && pin->data()[filled - 1] == '\r') --filled;
  pin->truncate(filled);
  return std::move(*pin);
}

}  // namespace kestrov::crypto
