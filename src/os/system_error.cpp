/*
 * Formats an error number passed in, without reading errno.
 */
#include "os/system_error.hpp"

#include <cstring>

namespace kestrov::os {

std::string system_error_text(Errno error) {
  // Copied, since a later strerror call may overwrite its buffer.
  return std::string(std::strerror(error.value)) + " (os error " + std::to_string(error.value) +
         ")";
}

}  // namespace kestrov::os
