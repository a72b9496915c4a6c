// p11-kit, loaded at run time: the functions of libp11-kit.so.0 that the PKCS#11 route uses,
// resolved by name, and owners for what they hand out. Only the PKCS#11 sources include this
// header (it brings p11-kit's PKCS#11 declarations along); nothing links the library.
#pragma once

#include <expected>
#include <memory>
#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>
#include <string>
#include <utility>

#include "os/shared_library.hpp"

namespace kestrov::crypto {

struct P11KitLibrary {
  explicit P11KitLibrary(os::SharedLibrary opened) : library(std::move(opened)) {}

  os::SharedLibrary library;

  decltype(&p11_kit_uri_new) uri_new = nullptr;
  decltype(&p11_kit_uri_parse) uri_parse = nullptr;
  decltype(&p11_kit_uri_free) uri_free = nullptr;
  decltype(&p11_kit_uri_message) uri_message = nullptr;
  decltype(&p11_kit_uri_any_unrecognized) uri_any_unrecognized = nullptr;
  decltype(&p11_kit_uri_get_module_name) uri_get_module_name = nullptr;
  decltype(&p11_kit_uri_get_module_path) uri_get_module_path = nullptr;
  decltype(&p11_kit_uri_get_pin_value) uri_get_pin_value = nullptr;
  decltype(&p11_kit_uri_get_pin_source) uri_get_pin_source = nullptr;
  decltype(&p11_kit_uri_match_module_info) uri_match_module_info = nullptr;
  decltype(&p11_kit_uri_match_slot_info) uri_match_slot_info = nullptr;
  decltype(&p11_kit_uri_get_slot_id) uri_get_slot_id = nullptr;
  decltype(&p11_kit_uri_match_token_info) uri_match_token_info = nullptr;
  decltype(&p11_kit_uri_get_attribute) uri_get_attribute = nullptr;
  decltype(&p11_kit_modules_load) modules_load = nullptr;
  decltype(&p11_kit_modules_release) modules_release = nullptr;
  decltype(&p11_kit_module_get_name) module_get_name = nullptr;
  decltype(&p11_kit_module_load) module_load = nullptr;
  decltype(&p11_kit_module_initialize) module_initialize = nullptr;
  decltype(&p11_kit_module_finalize) module_finalize = nullptr;
  decltype(&p11_kit_module_release) module_release = nullptr;
  decltype(&p11_kit_be_quiet) be_quiet = nullptr;
  decltype(&p11_kit_message) message = nullptr;

  // Opens the library and resolves every function above; the error is the loader's words or
  // the name of the function it lacks. p11-kit is told to keep quiet: what goes wrong reaches
  // the user through the tool's own messages.
  static std::expected<std::shared_ptr<const P11KitLibrary>, std::string> load(const char* name);
};

// A parsed URI, freed by the library that made it.
class ParsedUri {
 public:
  ParsedUri(std::shared_ptr<const P11KitLibrary> kit, P11KitUri* uri)
      : kit_(std::move(kit)), uri_(uri) {}
  ParsedUri(ParsedUri&& other) noexcept
      : kit_(std::move(other.kit_)), uri_(std::exchange(other.uri_, nullptr)) {}
  ParsedUri& operator=(ParsedUri&&) = delete;
  ParsedUri(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (uri_ != nullptr) kit_->uri_free(uri_);
  }
  P11KitUri* get() const { return uri_; }

 private:
  std::shared_ptr<const P11KitLibrary> kit_;
  P11KitUri* uri_;
};

}  // namespace kestrov::crypto
