// Writing the finished content to its destination, asking before an existing file is replaced.
#pragma once

#include <span>
#include <string>

#include "core/message.hpp"
#include "core/questions.hpp"

namespace kestrov::core {

// What becomes of a destination that exists already.
enum class ExistingFile {
  ask,        // "Overwrite" / "Save to another file" / "Exit"
  overwrite,  // it is the file the content was read from (sign --inline)
};

// Writes `content` byte for byte to `destination`, or to standard output when it is
// STANDARD_OUTPUT ("-"), which is never asked about. With ExistingFile::ask, an existing
// destination is asked about, and so is each other path the user types in instead; the user
// may leave (UserExit). --yes overwrites without asking; with --no-input and without --yes, an
// existing destination is an error that names it. A destination that is one of `keys`, the
// first or one typed in, is refused (core/key_destination.hpp) before anything is asked.
Outcome<void> save_content(const std::string& destination, const std::string& content,
                           ExistingFile existing, const Questions& questions,
                           std::span<const std::string> keys);

}  // namespace kestrov::core
