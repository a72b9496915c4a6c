/*
 * Reads a limit file whole and turns each way it can be unusable into a LimitFileError, which the
 * wording functions then put into a Message. The UTF-8 check stands apart from the reading, so a
 * caller already holding the bytes refuses exactly what the reader would.
 */
#include "core/limit_file.hpp"

#include <cerrno>

#include "constants.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {

std::expected<std::string, LimitFileError> read_limit_file(const std::string& path,
                                                           LimitContent content) {
  auto bytes = os::read_file(path, MAX_LIMIT_FILE_SIZE);
  if (!bytes) return std::unexpected(limit_file::Unreadable{bytes.error()});
  if (content == LimitContent::text) {
    if (auto error = text_error(*bytes)) return std::unexpected(*error);
  }
  // `bytes` carries another error type than the result, so its string is moved out rather than
  // copied.
  return std::move(*bytes);
}

std::optional<LimitFileError> text_error(std::string_view bytes) {
  if (auto fault = text::find_utf8_error(bytes)) return limit_file::NotText{*fault};
  return std::nullopt;
}

Message limit_file_failure(const LimitFileError& error) {
  const auto* unreadable = std::get_if<limit_file::Unreadable>(&error);
  // Null for NotText, so that case, like every read error but EFBIG, gets the bare prefix.
  const bool too_large = unreadable != nullptr && unreadable->error == os::Errno{EFBIG};
  return error_message(
      "Failed to read limit file" +
      (too_large ? ": " + os::system_error_text(os::Errno{EFBIG}) : std::string()));
}

Message limit_file_failure(std::string_view file, const LimitFileError& error) {
  return error_message(text::display_line(file) + ": " + limit_file_reason(error));
}

std::string limit_file_reason(const LimitFileError& error) {
  if (const auto* unreadable = std::get_if<limit_file::Unreadable>(&error)) {
    return os::system_error_text(unreadable->error);
  }
  // std::get cannot throw here, since Unreadable has already returned and only NotText is left.
  return "not UTF-8 text: " + text::describe(std::get<limit_file::NotText>(error).fault);
}

}  // namespace kestrov::core
