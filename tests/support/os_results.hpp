// The results of the operating-system layer as the tests compare and show them: a failure reads
// "Permission denied (os error 13)" in a failed expectation, not as a dump of bytes.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <type_traits>

#include "os/system_error.hpp"

namespace kestrov::os {

// What a function that succeeded returns, to compare a result with.
inline const std::expected<void, Errno> SUCCEEDED;

// What a function that failed with `error_number` returns, to compare a result with.
inline std::unexpected<Errno> failed_with(int error_number) {
  return std::unexpected(Errno{error_number});
}

// Found by argument-dependent lookup, for Errno and for any expected or unexpected that holds one.
inline void PrintTo(const Errno& error, std::ostream* out) { *out << system_error_text(error); }

inline void PrintTo(const std::unexpected<Errno>& failure, std::ostream* out) {
  *out << "failed: " << system_error_text(failure.error());
}

template <class T>
void PrintTo(const std::expected<T, Errno>& result, std::ostream* out) {
  if (!result) {
    *out << "failed: " << system_error_text(result.error());
  } else if constexpr (std::is_void_v<T>) {
    *out << "succeeded";
  } else {
    *out << testing::PrintToString(*result);
  }
}

}  // namespace kestrov::os
