/*
 * Fills a table of p11-kit function pointers at run time, all or nothing. The opened library is
 * moved into the shared object first, and each slot is then resolved from that member, so the
 * pointers and the library they point into are held together. One string collects the outcome of
 * all the lookups. The table is returned, as const, only if that string stays empty, so holders
 * can call any slot without a null check.
 */
#include "crypto/p11_kit_library.hpp"

namespace kestrov::crypto {
namespace {

// Resolves `name` into `slot`; false when the library has no such symbol.
template <class Pointer>
bool resolve(const os::SharedLibrary& library, const char* name, Pointer& slot,
             std::string& missing) {
  slot = library.function<Pointer>(name);
  // Keeps the first missing name only: if p11_kit_uri_parse and p11_kit_message are both absent,
  // the error names p11_kit_uri_parse.
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

}  // namespace

std::expected<std::shared_ptr<const P11KitLibrary>, std::string> P11KitLibrary::load(
    const char* name) {
  auto library = os::SharedLibrary::open(name);
  if (!library) return std::unexpected(library.error());
  auto kit = std::make_shared<P11KitLibrary>(std::move(*library));
  const os::SharedLibrary& lib = kit->library;
  std::string missing;
  // The results of these calls are ignored because `missing` carries any failure to the check
  // below. A new slot needs its own line here, or it stays null unreported.
  resolve(lib, "p11_kit_uri_new", kit->uri_new, missing);
  resolve(lib, "p11_kit_uri_parse", kit->uri_parse, missing);
  resolve(lib, "p11_kit_uri_free", kit->uri_free, missing);
  resolve(lib, "p11_kit_uri_message", kit->uri_message, missing);
  resolve(lib, "p11_kit_uri_any_unrecognized", kit->uri_any_unrecognized, missing);
  resolve(lib, "p11_kit_uri_get_module_name", kit->uri_get_module_name, missing);
  resolve(lib, "p11_kit_uri_get_module_path", kit->uri_get_module_path, missing);
  resolve(lib, "p11_kit_uri_get_pin_value", kit->uri_get_pin_value, missing);
  resolve(lib, "p11_kit_uri_get_pin_source", kit->uri_get_pin_source, missing);
  resolve(lib, "p11_kit_uri_match_module_info", kit->uri_match_module_info, missing);
  resolve(lib, "p11_kit_uri_match_slot_info", kit->uri_match_slot_info, missing);
  resolve(lib, "p11_kit_uri_get_slot_id", kit->uri_get_slot_id, missing);
  resolve(lib, "p11_kit_uri_match_token_info", kit->uri_match_token_info, missing);
  resolve(lib, "p11_kit_uri_get_attribute", kit->uri_get_attribute, missing);
  resolve(lib, "p11_kit_modules_load", kit->modules_load, missing);
  resolve(lib, "p11_kit_modules_release", kit->modules_release, missing);
  resolve(lib, "p11_kit_module_get_name", kit->module_get_name, missing);
  resolve(lib, "p11_kit_module_load", kit->module_load, missing);
  resolve(lib, "p11_kit_module_initialize", kit->module_initialize, missing);
  resolve(lib, "p11_kit_module_finalize", kit->module_finalize, missing);
  resolve(lib, "p11_kit_module_release", kit->module_release, missing);
  resolve(lib, "p11_kit_be_quiet", kit->be_quiet, missing);
  resolve(lib, "p11_kit_message", kit->message, missing);
  // Must come before be_quiet is called, since that pointer may itself be null.
  if (!missing.empty()) return std::unexpected(std::string(name) + " has no " + missing);
  kit->be_quiet();
  return kit;
}

}  // namespace kestrov::crypto
