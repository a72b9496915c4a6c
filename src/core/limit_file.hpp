// Reading a limit file given on the command line, as sign, verify and check read it, and the
// words for a file that cannot be used.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/message.hpp"
#include "os/system_error.hpp"
#include "text/utf8.hpp"

namespace kestrov::core {

namespace limit_file {
// The file could not be read (EFBIG for a file above MAX_LIMIT_FILE_SIZE).
struct Unreadable {
  os::Errno error;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
// The file was read, but its bytes are not UTF-8 text.
struct NotText {
  text::Utf8Error fault;
  friend bool operator==(const NotText&, const NotText&) = default;
};
}  // namespace limit_file

using LimitFileError = std::variant<limit_file::Unreadable, limit_file::NotText>;

// What a command needs of a limit file: its bytes as they are (a signature is over bytes,
// whatever they encode), or text (what a validator judges and signing signs).
enum class LimitContent { bytes, text };

// The limit file at `path`, read whole (at most MAX_LIMIT_FILE_SIZE bytes); with
// LimitContent::text, refused unless it is UTF-8.
std::expected<std::string, LimitFileError> read_limit_file(const std::string& path,
                                                           LimitContent content);

// The fault that LimitContent::text would refuse in `bytes`, for a caller that needs the bytes
// first and the text after (check verifies the one, then validates the other).
std::optional<LimitFileError> text_error(std::string_view bytes);

// The words for a limit file that cannot be used. For the one file of a run:
// "Failed to read limit file", with ": File too large (os error 27)" for a file above the size
// limit and no reason otherwise. For a file among several, named first: "FILE: <system error>" or
// "FILE: not UTF-8 text: <where>".
Message limit_file_failure(const LimitFileError& error);
Message limit_file_failure(std::string_view file, const LimitFileError& error);

// What follows the name in the words for a file among several: "<system error>" or
// "not UTF-8 text: <where>".
std::string limit_file_reason(const LimitFileError& error);

}  // namespace kestrov::core
