/*
 * Owns one dlopen handle and closes it once; a moved-from object holds null, so it closes nothing
 * and finds no symbol.
 */
#include "os/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace kestrov::os {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once and copied at once: dlerror() clears its message, and a later loader call may
    // overwrite the text.
    const char* error = ::dlerror();
    return std::unexpected(error != nullptr ? std::string(error) : name + ": cannot be loaded");
  }
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  // Null must not reach dlsym, where glibc takes it as RTLD_DEFAULT and searches the whole
  // program.
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace kestrov::os
