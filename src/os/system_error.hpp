// The one error that the operating-system layer reports: the system's error number, and the
// one text that every message of the tool shows for it.
#pragma once

#include <cerrno>
#include <string>

namespace kestrov::os {

// An errno value, as every fallible function of this layer gives it: `std::expected<T, Errno>`.
// Kept apart from a bare int so that an error number is never taken for a descriptor, a size or
// a status.
struct Errno {
  int value = 0;

  // What the last failed system call of this thread left in errno.
  static Errno last() { return Errno{errno}; }

  friend bool operator==(const Errno&, const Errno&) = default;
};

// The system's description of `error` followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string system_error_text(Errno error);

}  // namespace kestrov::os
