// Signing through PKCS#11, by way of p11-kit.
//
// A URI is resolved in steps, each of which must narrow to exactly one thing, so that a URI
// never signs with a key its author did not mean: the module (module-path, or module-name
// among the modules registered with p11-kit), then the token (among the initialised tokens of
// the module's slots, by the URI's token, serial, model, manufacturer and slot attributes), then
// the private RSA key on it (by object= and id=). Tokens usually hide private keys until a
// login, so the key is looked for after the login; its public half is read from the private
// object or from the public object with the same id.
//
// Tokens that lack CKM_SHA256_RSA_PKCS still sign the same bytes with CKM_RSA_PKCS over the
// SHA-256 DigestInfo: RSASSA-PKCS1-v1_5 pads that very structure. Every signature is checked
// with the public half before it is returned, whichever mechanism made it.
#include "crypto/pkcs11_key.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/digest.hpp"
#include "crypto/p11_kit_library.hpp"

namespace kestrov::crypto {
namespace {

using Failed = std::unexpected<Pkcs11Error>;
using Kit = std::shared_ptr<const P11KitLibrary>;

// More objects than any token holds: a module that keeps answering is not followed further.
constexpr std::size_t MAX_OBJECTS = 4096;
// Attributes larger than this (a 4096-bit modulus is 512 bytes) are not read.
constexpr CK_ULONG MAX_ATTRIBUTE_SIZE = CK_ULONG{64} * 1024;
constexpr std::size_t MAX_SLOTS = 1024;

// A space-padded field of a PKCS#11 structure, without its padding.
std::string unpadded(const unsigned char* field, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(field), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

// `value` percent-encoded for a pkcs11: URI: everything but the unreserved characters, and in
// a query value also "/", so that module paths stay readable.
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

std::string percent_encoded(std::string_view value, bool in_query) {
  std::string encoded;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || (in_query && byte == '/');
    if (plain) {
      encoded.push_back(c);
    } else {
      encoded += {'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]};
    }
  }
  return encoded;
}

// An id is bytes, not text: every byte encoded, as PKCS#11 tools print ids.
std::string percent_encoded_bytes(std::string_view bytes) {
  std::string encoded;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    encoded += {'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]};
  }
  return encoded;
}

// How the URI named the module: kept for the URIs of candidates and for messages.
struct ModuleName {
  std::string query;    // "module-name=softhsm2" or "module-path=/usr/lib/..."
  std::string display;  // "softhsm2" or the path
};

// Registered modules as p11-kit loaded them, released together.
class RegisteredModules {
 public:
  RegisteredModules(Kit kit, CK_FUNCTION_LIST** list) : kit_(std::move(kit)), list_(list) {}
  RegisteredModules(const RegisteredModules&) = delete;
  RegisteredModules& operator=(const RegisteredModules&) = delete;
  ~RegisteredModules() { kit_->modules_release(list_); }
  CK_FUNCTION_LIST** list() const { return list_; }

 private:
  Kit kit_;
  CK_FUNCTION_LIST** list_;
};

// One module, initialised for as long as it lives.
class Module {
 public:
  Module(Kit kit, CK_FUNCTION_LIST* functions, std::shared_ptr<RegisteredModules> owner,
         ModuleName name)
      : kit_(std::move(kit)),
        functions_(functions),
        owner_(std::move(owner)),
        name_(std::move(name)) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
    if (initialized_) kit_->module_finalize(functions_);
    if (!owner_) kit_->module_release(functions_);
  }

  std::expected<void, Pkcs11Error> initialize() {
    const CK_RV rv = kit_->module_initialize(functions_);
    if (rv != CKR_OK) return Failed(failure("C_Initialize", rv, kit_->message()));
    initialized_ = true;
    return {};
  }

  CK_FUNCTION_LIST* operator->() const { return functions_; }
  const ModuleName& name() const { return name_; }

  pkcs11_error::ModuleFailed failure(const char* function, CK_RV rv,
                                     const char* detail = nullptr) const {
    return {name_.display, function, rv, detail != nullptr ? detail : ""};
  }

 private:
  Kit kit_;
  CK_FUNCTION_LIST* functions_;
  std::shared_ptr<RegisteredModules> owner_;
  ModuleName name_;
  bool initialized_ = false;
};

// The name p11-kit registered a module under ("softhsm2" for softhsm2.module).
std::string registered_name(const Kit& kit, CK_FUNCTION_LIST* module) {
  char* name = kit->module_get_name(module);
  std::string result = name != nullptr ? name : "";
  std::free(name);
  return result;
}

// A module p11-kit could not load, with p11-kit's own words on why.
pkcs11_error::ModuleFailed load_failure(const Kit& kit, std::string module) {
  const char* detail = kit->message();
  return {std::move(module), "C_GetFunctionList", 0, detail != nullptr ? detail : ""};
}

std::expected<Kit, Pkcs11Error> load_kit() {
  auto kit = P11KitLibrary::load(P11_KIT_LIBRARY);
  if (!kit) return Failed(pkcs11_error::LibraryMissing{kit.error()});
  return std::move(*kit);
}

std::expected<ParsedUri, Pkcs11Error> parse_uri(const Kit& kit, std::string_view text) {
  ParsedUri uri(kit, kit->uri_new());
  if (uri.get() == nullptr)
    return Failed(pkcs11_error::BadUri{kit->uri_message(P11_KIT_URI_NO_MEMORY)});
  const int result = kit->uri_parse(std::string(text).c_str(), P11_KIT_URI_FOR_ANY, uri.get());
  if (result != P11_KIT_URI_OK) return Failed(pkcs11_error::BadUri{kit->uri_message(result)});
  // An attribute p11-kit does not know would be ignored in matching, and so match more than
  // its author meant.
  if (kit->uri_any_unrecognized(uri.get()) != 0)
    return Failed(pkcs11_error::BadUri{"unknown attribute"});
  return uri;
}

// The module the URI names: module-path first, as p11-kit itself takes it, else module-name
// among the registered modules. Not yet initialised.
std::expected<std::unique_ptr<Module>, Pkcs11Error> named_module(const Kit& kit,
                                                                 const ParsedUri& uri) {
  if (const char* path = kit->uri_get_module_path(uri.get())) {
    CK_FUNCTION_LIST* functions = kit->module_load(path, 0);
    ModuleName name{"module-path=" + percent_encoded(path, true), path};
    if (functions == nullptr) return Failed(load_failure(kit, path));
    return std::make_unique<Module>(kit, functions, nullptr, std::move(name));
  }
  const char* wanted = kit->uri_get_module_name(uri.get());
  if (wanted == nullptr) return Failed(pkcs11_error::NoModule{});
  CK_FUNCTION_LIST** list = kit->modules_load(nullptr, 0);
  if (list == nullptr) return Failed(load_failure(kit, wanted));
  auto owner = std::make_shared<RegisteredModules>(kit, list);
  std::vector<std::string> registered;
  for (CK_FUNCTION_LIST** entry = list; *entry != nullptr; ++entry) {
    std::string name = registered_name(kit, *entry);
    if (name == wanted) {
      return std::make_unique<Module>(
          kit, *entry, owner, ModuleName{"module-name=" + percent_encoded(name, true), name});
    }
    registered.push_back(std::move(name));
  }
  std::ranges::sort(registered);
  return Failed(pkcs11_error::UnknownModule{wanted, std::move(registered)});
}

// Every module registered with p11-kit, not yet initialised; empty when none is.
std::expected<std::vector<std::unique_ptr<Module>>, Pkcs11Error> registered_modules(
    const Kit& kit) {
  CK_FUNCTION_LIST** list = kit->modules_load(nullptr, 0);
  if (list == nullptr) return Failed(load_failure(kit, "p11-kit"));
  auto owner = std::make_shared<RegisteredModules>(kit, list);
  std::vector<std::unique_ptr<Module>> modules;
  for (CK_FUNCTION_LIST** entry = list; *entry != nullptr; ++entry) {
    std::string name = registered_name(kit, *entry);
    modules.push_back(std::make_unique<Module>(
        kit, *entry, owner, ModuleName{"module-name=" + percent_encoded(name, true), name}));
  }
  return modules;
}

// An initialised token in one of the module's slots.
struct Token {
  CK_SLOT_ID slot;
  CK_TOKEN_INFO info;
  std::string label;
  std::string serial;
};

Pkcs11Candidate token_candidate(const ModuleName& module, const Token& token) {
  std::string uri = "pkcs11:token=" + percent_encoded(token.label, false);
  if (!token.serial.empty()) uri += ";serial=" + percent_encoded(token.serial, false);
  uri += "?" + module.query;
  return {std::move(uri), token.label, token.serial, std::nullopt, std::nullopt};
}

// The initialised tokens of the module, and of those the ones `uri` matches.
struct Tokens {
  std::vector<Token> all;
  std::vector<Token> matched;
};

std::expected<Tokens, Pkcs11Error> tokens_of(const Kit& kit, const Module& module,
                                             const ParsedUri& uri) {
  CK_INFO module_info{};
  if (const CK_RV rv = module->C_GetInfo(&module_info); rv != CKR_OK)
    return Failed(module.failure("C_GetInfo", rv));
  const bool module_matches = kit->uri_match_module_info(uri.get(), &module_info) != 0;
  const CK_SLOT_ID wanted_slot = kit->uri_get_slot_id(uri.get());

  CK_ULONG count = 0;
  if (const CK_RV rv = module->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) {
    return Failed(module.failure("C_GetSlotList", rv));
  }
  std::vector<CK_SLOT_ID> slots(std::min<CK_ULONG>(count, MAX_SLOTS));
  count = slots.size();
  if (const CK_RV rv = module->C_GetSlotList(CK_TRUE, slots.data(), &count); rv != CKR_OK) {
    return Failed(module.failure("C_GetSlotList", rv));
  }
  slots.resize(std::min<std::size_t>(count, slots.size()));

  Tokens tokens;
  for (const CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO slot_info{};
    Token token{slot, {}, {}, {}};
    // A token removed since the slot list was taken is simply not there.
    if (module->C_GetSlotInfo(slot, &slot_info) != CKR_OK) continue;
    if (module->C_GetTokenInfo(slot, &token.info) != CKR_OK) continue;
    // An uninitialised token (such as the spare slot a software token always shows) holds no
    // key and would make every URI ambiguous.
    if ((token.info.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    token.label = unpadded(token.info.label, sizeof token.info.label);
    token.serial = unpadded(token.info.serialNumber, sizeof token.info.serialNumber);
    const bool matches = module_matches && kit->uri_match_slot_info(uri.get(), &slot_info) != 0 &&
                         kit->uri_match_token_info(uri.get(), &token.info) != 0 &&
                         (wanted_slot == static_cast<CK_SLOT_ID>(-1) || wanted_slot == slot);
    if (matches) tokens.matched.push_back(token);
    tokens.all.push_back(std::move(token));
  }
  return tokens;
}

// A session on a token, closed on every path out.
class Session {
 public:
  static std::expected<Session, Pkcs11Error> open(const Module& module, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    const CK_RV rv = module->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    if (rv != CKR_OK) return Failed(module.failure("C_OpenSession", rv));
    return Session(&module, handle);
  }
  Session(Session&& other) noexcept
      : module_(other.module_), handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)) {}
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (handle_ != CK_INVALID_HANDLE) (*module_)->C_CloseSession(handle_);
  }
  CK_SESSION_HANDLE handle() const { return handle_; }

 private:
  Session(const Module* module, CK_SESSION_HANDLE handle) : module_(module), handle_(handle) {}
  const Module* module_;
  CK_SESSION_HANDLE handle_;
};

// The value of one attribute of an object, or nullopt when the object has none the session may
// read.
std::optional<std::string> attribute(const Module& module, const Session& session,
                                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE query{type, nullptr, 0};
  if (module->C_GetAttributeValue(session.handle(), object, &query, 1) != CKR_OK)
    return std::nullopt;
  if (query.ulValueLen == CK_UNAVAILABLE_INFORMATION || query.ulValueLen > MAX_ATTRIBUTE_SIZE)
    return std::nullopt;
  std::string value(query.ulValueLen, '\0');
  query.pValue = value.data();
  if (module->C_GetAttributeValue(session.handle(), object, &query, 1) != CKR_OK)
    return std::nullopt;
  value.resize(std::min<std::size_t>(query.ulValueLen, value.size()));
  return value;
}

// An RSA key object as a listing and the URI matching see it.
struct KeyObject {
  CK_OBJECT_HANDLE handle;
  std::string label;
  std::string id;
};

// The RSA key objects of class `object_class` the session sees.
std::expected<std::vector<KeyObject>, Pkcs11Error> rsa_objects(const Module& module,
                                                               const Session& session,
                                                               CK_OBJECT_CLASS object_class) {
  CK_KEY_TYPE key_type = CKK_RSA;
  std::array<CK_ATTRIBUTE, 2> wanted{{{CKA_CLASS, &object_class, sizeof object_class},
                                      {CKA_KEY_TYPE, &key_type, sizeof key_type}}};
  if (const CK_RV rv = module->C_FindObjectsInit(session.handle(), wanted.data(), wanted.size());
      rv != CKR_OK) {
    return Failed(module.failure("C_FindObjectsInit", rv));
  }
  std::vector<CK_OBJECT_HANDLE> handles;
  std::array<CK_OBJECT_HANDLE, 64> batch{};
  CK_RV rv = CKR_OK;
  while (handles.size() < MAX_OBJECTS) {
    CK_ULONG found = 0;
    rv = module->C_FindObjects(session.handle(), batch.data(), batch.size(), &found);
    if (rv != CKR_OK || found == 0) break;
    handles.insert(
        handles.end(), batch.begin(),
        batch.begin() + static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(found, batch.size())));
  }
  module->C_FindObjectsFinal(session.handle());
  if (rv != CKR_OK) return Failed(module.failure("C_FindObjects", rv));
  std::vector<KeyObject> objects;
  for (const CK_OBJECT_HANDLE handle : handles) {
    objects.push_back({handle, attribute(module, session, handle, CKA_LABEL).value_or(""),
                       attribute(module, session, handle, CKA_ID).value_or("")});
  }
  return objects;
}

// Whether `object` has the label and id the URI asks for (when it asks), and the class: a URI
// with type= names one class of object.
bool object_matches(const Kit& kit, const ParsedUri& uri, const KeyObject& object,
                    std::optional<CK_OBJECT_CLASS> object_class) {
  const auto same = [&](CK_ATTRIBUTE_TYPE type, std::string_view value) {
    const CK_ATTRIBUTE* wanted = kit->uri_get_attribute(uri.get(), type);
    return wanted == nullptr ||
           std::string_view(static_cast<const char*>(wanted->pValue), wanted->ulValueLen) == value;
  };
  if (!same(CKA_LABEL, object.label) || !same(CKA_ID, object.id)) return false;
  if (!object_class) return true;
  const CK_ATTRIBUTE* wanted = kit->uri_get_attribute(uri.get(), CKA_CLASS);
  return wanted == nullptr ||
         (wanted->ulValueLen == sizeof(CK_OBJECT_CLASS) &&
          *static_cast<const CK_OBJECT_CLASS*>(wanted->pValue) == *object_class);
}

Pkcs11Candidate key_candidate(const ModuleName& module, const Token& token,
                              const KeyObject& object) {
  std::string uri = "pkcs11:token=" + percent_encoded(token.label, false);
  if (!token.serial.empty()) uri += ";serial=" + percent_encoded(token.serial, false);
  if (!object.label.empty()) uri += ";object=" + percent_encoded(object.label, false);
  if (!object.id.empty()) uri += ";id=" + percent_encoded_bytes(object.id);
  uri += "?" + module.query;
  return {std::move(uri), token.label, token.serial, object.label, object.id};
}

// The public half of `key`: its own modulus and exponent, or those of the public object with
// its id. nullopt when neither is there.
std::optional<std::expected<RsaPublicKey, PublicKeyRefusal>> public_numbers(
    const Module& module, const Session& session, const KeyObject& key,
    const std::vector<KeyObject>& public_objects) {
  const auto numbers_of =
      [&](CK_OBJECT_HANDLE object) -> std::optional<std::expected<RsaPublicKey, PublicKeyRefusal>> {
    const auto n = attribute(module, session, object, CKA_MODULUS);
    const auto e = attribute(module, session, object, CKA_PUBLIC_EXPONENT);
    if (!n || !e || n->empty() || e->empty()) return std::nullopt;
    return RsaPublicKey::from_numbers(bytes_of(*n), bytes_of(*e));
  };
  if (auto own = numbers_of(key.handle)) return own;
  if (key.id.empty()) return std::nullopt;
  for (const auto& candidate : public_objects) {
    if (candidate.id != key.id) continue;
    if (auto numbers = numbers_of(candidate.handle)) return numbers;
  }
  return std::nullopt;
}

std::string_view mechanism_name(CK_MECHANISM_TYPE mechanism) {
  return mechanism == CKM_SHA256_RSA_PKCS ? "CKM_SHA256_RSA_PKCS" : "CKM_RSA_PKCS";
}

bool can_sign_with(const Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism) {
  CK_MECHANISM_INFO info{};
  return module->C_GetMechanismInfo(slot, mechanism, &info) == CKR_OK &&
         (info.flags & CKF_SIGN) != 0;
}

}  // namespace

std::string pkcs11_return_name(unsigned long rv) {
  struct Named {
    unsigned long rv;
    const char* name;
  };
  static constexpr Named NAMES[] = {
      {CKR_OK, "CKR_OK"},
      {CKR_CANCEL, "CKR_CANCEL"},
      {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
      {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
      {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
      {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
      {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
      {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
      {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
      {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
      {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
      {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
      {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
      {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
      {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
      {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
      {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
      {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
      {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
      {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
  };
  for (const auto& named : NAMES) {
    if (named.rv == rv) return named.name;
  }
  char hex[32];
  (void)std::snprintf(hex, sizeof hex, "CKR_0x%lX", rv);
  return hex;
}

std::string sha256_digest_info(ByteView message) {
  // SEQUENCE { SEQUENCE { OID 2.16.840.1.101.3.4.2.1, NULL }, OCTET STRING (32 bytes) }
  static constexpr unsigned char PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                             0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                             0x01, 0x05, 0x00, 0x04, 0x20};
  const Sha256Digest digest = sha256(message);
  std::string info(reinterpret_cast<const char*>(PREFIX), sizeof PREFIX);
  info.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return info;
}

namespace {

// A token with a session open on it: where logins, key matching and signing happen, for one key
// as for a listing.
struct TokenSession {
  Kit kit;
  const ParsedUri* uri;
  const Module* module;
  Token token;
  Session session;
  // What the URI says about the PIN, handed to the PIN callback.
  SecretBytes pin_value;
  bool has_pin_value = false;
  std::optional<std::string> pin_source;

  static std::expected<TokenSession, Pkcs11Error> open(const Kit& kit, const ParsedUri& uri,
                                                       const Module& module, const Token& token) {
    auto session = Session::open(module, token.slot);
    if (!session) return Failed(session.error());
    const char* value = kit->uri_get_pin_value(uri.get());
    const char* source = kit->uri_get_pin_source(uri.get());
    SecretBytes pin(value != nullptr ? std::strlen(value) : 0);
    if (value != nullptr) std::memcpy(pin.data(), value, pin.size());
    return TokenSession{kit,
                        &uri,
                        &module,
                        token,
                        std::move(*session),
                        std::move(pin),
                        value != nullptr,
                        source != nullptr ? std::optional<std::string>(source) : std::nullopt};
  }

  PinRequest request(bool context_specific) const {
    PinRequest result;
    result.token_label = token.label;
    result.context_specific = context_specific;
    result.count_low = (token.info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    result.final_try = (token.info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    if (has_pin_value) result.pin_value = pin_value.view();
    result.pin_source = pin_source;
    return result;
  }

  // Reads the token's flags again: the PIN counters change with every login.
  void refresh_token_info() {
    CK_TOKEN_INFO info{};
    if ((*module)->C_GetTokenInfo(token.slot, &info) == CKR_OK) token.info = info;
  }

  bool logged_in() const {
    CK_SESSION_INFO info{};
    if ((*module)->C_GetSessionInfo(session.handle(), &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
  }

  bool login_required() const { return (token.info.flags & CKF_LOGIN_REQUIRED) != 0; }

  // Logs in as `user`: CKU_USER once for the session when the token wants it, or
  // CKU_CONTEXT_SPECIFIC right after C_SignInit for a key that wants a login per signature.
  std::expected<void, Pkcs11Error> login(const PinCallback& pin, CK_USER_TYPE user) {
    refresh_token_info();
    if (user == CKU_USER && (!login_required() || logged_in())) return {};
    if ((token.info.flags & CKF_USER_PIN_LOCKED) != 0)
      return Failed(pkcs11_error::PinLocked{token.label});
    CK_RV rv = CKR_OK;
    if ((token.info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
      rv = (*module)->C_Login(session.handle(), user, nullptr, 0);
    } else {
      std::optional<SecretBytes> secret;
      if (pin) secret = pin(request(user == CKU_CONTEXT_SPECIFIC));
      if (!secret) return Failed(pkcs11_error::NoPin{token.label});
      rv = (*module)->C_Login(session.handle(), user, secret->data(), secret->size());
    }
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return {};
    refresh_token_info();
    if (rv == CKR_PIN_LOCKED || (token.info.flags & CKF_USER_PIN_LOCKED) != 0) {
      return Failed(pkcs11_error::PinLocked{token.label});
    }
    if (rv == CKR_PIN_INCORRECT) {
      return Failed(pkcs11_error::WrongPin{token.label,
                                           (token.info.flags & CKF_USER_PIN_COUNT_LOW) != 0,
                                           (token.info.flags & CKF_USER_PIN_FINAL_TRY) != 0});
    }
    return Failed(module->failure("C_Login", rv));
  }

  // The RSA objects of a class that the URI names (ignoring its type= when `class_matters` is
  // false), and all of that class the session sees.
  struct Objects {
    std::vector<KeyObject> matched;
    std::vector<KeyObject> all;
  };
  std::expected<Objects, Pkcs11Error> objects(CK_OBJECT_CLASS object_class,
                                              bool class_matters) const {
    auto all = rsa_objects(*module, session, object_class);
    if (!all) return Failed(all.error());
    Objects result;
    for (const auto& object : *all) {
      if (object_matches(kit, *uri, object,
                         class_matters ? std::optional(object_class) : std::nullopt)) {
        result.matched.push_back(object);
      }
    }
    result.all = std::move(*all);
    return result;
  }

  Pkcs11Candidate candidate(const KeyObject& object) const {
    return key_candidate(module->name(), token, object);
  }

  std::vector<Pkcs11Candidate> candidates(const std::vector<KeyObject>& objects) const {
    std::vector<Pkcs11Candidate> result;
    for (const auto& object : objects) result.push_back(candidate(object));
    return result;
  }

  // The one private key the URI names.
  std::expected<KeyObject, Pkcs11Error> the_private_key() const {
    auto keys = objects(CKO_PRIVATE_KEY, true);
    if (!keys) return Failed(keys.error());
    if (keys->matched.empty())
      return Failed(pkcs11_error::NoKey{token.label, candidates(keys->all)});
    if (keys->matched.size() > 1) return Failed(pkcs11_error::ManyKeys{candidates(keys->matched)});
    return keys->matched.front();
  }

  // The public half of `key` (a private key, or a public object standing for it).
  std::expected<RsaPublicKey, Pkcs11Error> public_half(const KeyObject& key) const {
    std::vector<KeyObject> public_objects;
    if (!key.id.empty()) {
      auto found = rsa_objects(*module, session, CKO_PUBLIC_KEY);
      if (!found) return Failed(found.error());
      public_objects = std::move(*found);
    }
    auto numbers = public_numbers(*module, session, key, public_objects);
    if (!numbers) return Failed(pkcs11_error::NoPublicKey{candidate(key).uri});
    if (!*numbers) return Failed(pkcs11_error::KeyRefused{candidate(key).uri, numbers->error()});
    return std::move(**numbers);
  }
};

}  // namespace

struct Pkcs11Key::State {
  // In this order, so that they go in reverse: the session, the module, the URI, p11-kit.
  Kit kit;
  ParsedUri uri;
  std::unique_ptr<Module> module;
  std::optional<TokenSession> token;
  std::string_view last_mechanism;
};

Pkcs11Key::Pkcs11Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
Pkcs11Key::Pkcs11Key(Pkcs11Key&&) noexcept = default;
Pkcs11Key& Pkcs11Key::operator=(Pkcs11Key&&) noexcept = default;
Pkcs11Key::~Pkcs11Key() = default;

const std::string& Pkcs11Key::token_label() const { return state_->token->token.label; }

bool Pkcs11Key::protected_authentication_path() const {
  return (state_->token->token.info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
}

std::string_view Pkcs11Key::last_mechanism() const { return state_->last_mechanism; }

std::expected<Pkcs11Key, Pkcs11Error> Pkcs11Key::open(std::string_view uri_text) {
  auto kit = load_kit();
  if (!kit) return Failed(kit.error());
  auto uri = parse_uri(*kit, uri_text);
  if (!uri) return Failed(uri.error());
  auto module = named_module(*kit, *uri);
  if (!module) return Failed(module.error());
  if (auto initialized = (*module)->initialize(); !initialized) return Failed(initialized.error());
  auto tokens = tokens_of(*kit, **module, *uri);
  if (!tokens) return Failed(tokens.error());
  if (tokens->matched.size() != 1) {
    std::vector<Pkcs11Candidate> listed;
    for (const auto& token : tokens->matched.empty() ? tokens->all : tokens->matched) {
      listed.push_back(token_candidate((*module)->name(), token));
    }
    if (tokens->matched.empty()) return Failed(pkcs11_error::NoToken{std::move(listed)});
    return Failed(pkcs11_error::ManyTokens{std::move(listed)});
  }
  auto state = std::make_unique<State>(
      State{std::move(*kit), std::move(*uri), std::move(*module), std::nullopt, {}});
  auto token = TokenSession::open(state->kit, state->uri, *state->module, tokens->matched.front());
  if (!token) return Failed(token.error());
  state->token.emplace(std::move(*token));
  return Pkcs11Key(std::move(state));
}

bool Pkcs11Key::needs_login() {
  TokenSession& token = *state_->token;
  token.refresh_token_info();
  return token.login_required() && !token.logged_in();
}

std::expected<void, Pkcs11Error> Pkcs11Key::log_in(const PinCallback& pin) {
  return state_->token->login(pin, CKU_USER);
}

std::expected<RsaPublicKey, Pkcs11Error> Pkcs11Key::public_key(const PinCallback& pin) {
  TokenSession& token = *state_->token;
  token.refresh_token_info();
  if (token.login_required() && !token.logged_in()) {
    // Before a login: the private key itself where the token shows it, else its public object,
    // so that reading a public key needs no PIN where the token allows it.
    auto keys = token.objects(CKO_PRIVATE_KEY, true);
    if (!keys) return Failed(keys.error());
    if (keys->matched.empty()) {
      auto public_objects = token.objects(CKO_PUBLIC_KEY, false);
      if (!public_objects) return Failed(public_objects.error());
      keys = std::move(*public_objects);
    }
    if (keys->matched.size() > 1)
      return Failed(pkcs11_error::ManyKeys{token.candidates(keys->matched)});
    if (keys->matched.size() == 1) return token.public_half(keys->matched.front());
    if (auto logged_in = token.login(pin, CKU_USER); !logged_in) return Failed(logged_in.error());
  }
  auto key = token.the_private_key();
  if (!key) return Failed(key.error());
  return token.public_half(*key);
}

std::expected<std::string, Pkcs11Error> Pkcs11Key::sign_sha256(ByteView message,
                                                               const PinCallback& pin) {
  TokenSession& token = *state_->token;
  const Module& module = *state_->module;
  if (auto logged_in = token.login(pin, CKU_USER); !logged_in) return Failed(logged_in.error());
  auto key = token.the_private_key();
  if (!key) return Failed(key.error());
  auto public_key = token.public_half(*key);
  if (!public_key) return Failed(public_key.error());
  const auto always_authenticate =
      attribute(module, token.session, key->handle, CKA_ALWAYS_AUTHENTICATE);
  const bool context_login = always_authenticate &&
                             always_authenticate->size() == sizeof(CK_BBOOL) &&
                             static_cast<CK_BBOOL>((*always_authenticate)[0]) == CK_TRUE;

  std::vector<CK_MECHANISM_TYPE> mechanisms;
  for (const CK_MECHANISM_TYPE mechanism : {CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS}) {
    if (can_sign_with(module, token.token.slot, mechanism)) mechanisms.push_back(mechanism);
  }
  for (std::size_t i = 0; i < mechanisms.size(); ++i) {
    CK_MECHANISM mechanism{mechanisms[i], nullptr, 0};
    const CK_RV init = module->C_SignInit(token.session.handle(), &mechanism, key->handle);
    // A token may list a mechanism that this key cannot use; the next one may do.
    const bool unusable = init == CKR_MECHANISM_INVALID || init == CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (unusable && i + 1 < mechanisms.size()) continue;
    if (init != CKR_OK) return Failed(module.failure("C_SignInit", init));
    if (context_login) {
      if (auto logged_in = token.login(pin, CKU_CONTEXT_SPECIFIC); !logged_in)
        return Failed(logged_in.error());
    }
    const std::string digest_info =
        mechanisms[i] == CKM_RSA_PKCS ? sha256_digest_info(message) : std::string();
    const ByteView data = mechanisms[i] == CKM_RSA_PKCS ? bytes_of(digest_info) : message;
    const std::size_t length = public_key->modulus_length();
    std::string signature(length, '\0');
    CK_ULONG signature_length = length;
    const CK_RV rv =
        module->C_Sign(token.session.handle(), const_cast<CK_BYTE*>(data.data()), data.size(),
                       reinterpret_cast<CK_BYTE*>(signature.data()), &signature_length);
    if (rv != CKR_OK) return Failed(module.failure("C_Sign", rv));
    if (signature_length > length) return Failed(pkcs11_error::BadSignature{});
    // A signature whose value is small may come without its leading zero bytes.
    signature.resize(signature_length);
    signature.insert(0, length - signature_length, '\0');
    if (public_key->verify_sha256(message, bytes_of(signature)) != SignatureCheck::valid) {
      return Failed(pkcs11_error::BadSignature{});
    }
    state_->last_mechanism = mechanism_name(mechanisms[i]);
    return signature;
  }
  return Failed(pkcs11_error::NoMechanism{token.token.label});
}

namespace {

// The keys on one token for a listing: the private keys the session sees, and the public
// objects of those it hides (paired by CKA_ID).
std::expected<void, Pkcs11Error> list_token(TokenSession& token, const PinCallback& pin,
                                            Pkcs11Listing& listing) {
  if (pin) {
    if (auto logged_in = token.login(pin, CKU_USER); !logged_in) return logged_in;
  } else if (token.login_required() && !token.logged_in()) {
    listing.locked_tokens.push_back(token_candidate(token.module->name(), token.token));
  }
  std::vector<Pkcs11KeyListing>& keys = listing.keys;
  auto private_keys = token.objects(CKO_PRIVATE_KEY, true);
  if (!private_keys) return Failed(private_keys.error());
  auto public_objects = token.objects(CKO_PUBLIC_KEY, false);
  if (!public_objects) return Failed(public_objects.error());
  const auto add = [&](const KeyObject& object, bool seen) {
    auto numbers = public_numbers(*token.module, token.session, object, public_objects->all);
    if (!numbers) return;  // no public half to show, nothing to sign with that could be checked
    keys.push_back(
        {token.candidate(object), token.module->name().display, std::move(*numbers), seen});
  };
  for (const auto& key : private_keys->matched) add(key, true);
  for (const auto& object : public_objects->matched) {
    const bool paired = std::ranges::any_of(private_keys->all, [&](const KeyObject& key) {
      return !key.id.empty() && key.id == object.id;
    });
    if (!paired) add(object, false);
  }
  return {};
}

}  // namespace

std::string pkcs11_module_uri(std::string_view module) {
  const bool path = module.find('/') != std::string_view::npos;
  return std::string(PKCS11_URI_PREFIX) + (path ? "?module-path=" : "?module-name=") +
         percent_encoded(module, true);
}

std::expected<Pkcs11Listing, Pkcs11Error> list_pkcs11_keys(std::string_view uri_text,
                                                           const PinCallback& pin) {
  auto kit = load_kit();
  if (!kit) return Failed(kit.error());
  auto uri = parse_uri(*kit, uri_text);
  if (!uri) return Failed(uri.error());
  std::vector<std::unique_ptr<Module>> modules;
  const bool names_module = (*kit)->uri_get_module_path(uri->get()) != nullptr ||
                            (*kit)->uri_get_module_name(uri->get()) != nullptr;
  if (names_module) {
    auto module = named_module(*kit, *uri);
    if (!module) return Failed(module.error());
    modules.push_back(std::move(*module));
  } else {
    auto registered = registered_modules(*kit);
    if (!registered) return Failed(registered.error());
    modules = std::move(*registered);
  }

  Pkcs11Listing listing;
  for (auto& module : modules) {
    const std::string& module_name = module->name().display;
    if (auto initialized = module->initialize(); !initialized) {
      if (names_module) return Failed(initialized.error());
      listing.skipped.push_back({module_name, initialized.error()});
      continue;
    }
    auto tokens = tokens_of(*kit, *module, *uri);
    if (!tokens) {
      listing.skipped.push_back({module_name, tokens.error()});
      continue;
    }
    for (const Token& found : tokens->matched) {
      const std::string where = module_name + ": token '" + found.label + "'";
      auto token = TokenSession::open(*kit, *uri, *module, found);
      if (!token) {
        listing.skipped.push_back({where, token.error()});
        continue;
      }
      if (auto listed = list_token(*token, pin, listing); !listed) {
        listing.skipped.push_back({where, listed.error()});
      }
    }
  }
  return listing;
}

}  // namespace kestrov::crypto
