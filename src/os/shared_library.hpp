// Shared libraries loaded at run time: a library that only some runs need is opened by those
// runs alone, so that the others never pay for loading and relocating it at start-up.
#pragma once

#include <expected>
#include <string>

namespace kestrov::os {

// An open shared library, closed when the last handle to it goes. Move-only.
class SharedLibrary {
 public:
  // Opens `name` as the dynamic loader finds it (a soname such as "libp11-kit.so.0" is looked up
  // on the library path), binding all its symbols now and keeping them out of the global
  // namespace. The error is the loader's own description.
  static std::expected<SharedLibrary, std::string> open(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the function or object `name`, or nullptr when the library has none.
  void* symbol(const char* name) const;

  // The symbol `name` as a pointer of type `Pointer` (a function pointer type, as declared in
  // the library's header), or nullptr.
  template <class Pointer>
  Pointer function(const char* name) const {
    return reinterpret_cast<Pointer>(symbol(name));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace kestrov::os
