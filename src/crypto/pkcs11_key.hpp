// RSA keys on PKCS#11 tokens (smartcards, USB keys, HSMs, software tokens) named by RFC 7512
// "pkcs11:" URIs: finding the one key a URI names, logging in with a PIN only the caller knows
// how to get, signing with it, and listing what tokens offer. The private key never enters this
// process; the token signs.
//
// PKCS#11 modules are found and loaded through p11-kit, which is itself loaded at run time the
// first time a URI is used: nothing links it, so runs that name no token never load it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/rsa_public_key.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::crypto {

// What a signing key value starts with when it is a PKCS#11 URI.
inline constexpr std::string_view PKCS11_URI_PREFIX = "pkcs11:";

// The shared library that finds and loads PKCS#11 modules, as the dynamic loader names it.
inline constexpr const char* P11_KIT_LIBRARY = "libp11-kit.so.0";

// A token or key that a URI matched, for a list that lets the user pick one. `uri` names it
// alone and can be used as it is: "pkcs11:token=..;serial=..;object=..;id=..?module-name=.."
// (object and id only for keys; module-name or module-path as the URI given had it, never the
// PIN).
struct Pkcs11Candidate {
  std::string uri;
  std::string token_label;                  // trailing blanks removed
  std::string serial;                       // likewise
  std::optional<std::string> object_label;  // keys only (CKA_LABEL; empty when it has none)
  std::optional<std::string> id;            // keys only (CKA_ID, raw bytes)
  friend bool operator==(const Pkcs11Candidate&, const Pkcs11Candidate&) = default;
};

// Why the PKCS#11 route failed. Each value carries what its message needs; the words beside each
// are those users are to see. Labels, serials, module names and candidate URIs come from
// outside and are escaped for display.
namespace pkcs11_error {
// p11-kit could not be loaded, or lacks a function: "PKCS#11 keys need p11-kit
// (libp11-kit.so.0, Debian package libp11-kit0): DETAIL"
struct LibraryMissing {
  std::string detail;  // the loader's words, or the missing function's name
  friend bool operator==(const LibraryMissing&, const LibraryMissing&) = default;
};
// "'URI' is not a valid pkcs11: URI: DETAIL" (p11-kit's own words, or "unknown attribute")
struct BadUri {
  std::string detail;
  friend bool operator==(const BadUri&, const BadUri&) = default;
};
// "the pkcs11: URI names no module: add module-name= (a module registered with p11-kit) or
// module-path="
struct NoModule {
  friend bool operator==(const NoModule&, const NoModule&) = default;
};
// "no PKCS#11 module named 'X' is registered; registered: A, B" ("registered: none" when
// empty)
struct UnknownModule {
  std::string name;
  std::vector<std::string> registered;
  friend bool operator==(const UnknownModule&, const UnknownModule&) = default;
};
// A module could not be loaded ("C_GetFunctionList" with rv 0 and p11-kit's words as detail)
// or a call into it failed: "the PKCS#11 module 'MODULE' failed in FUNCTION: CKR_NAME"
// (pkcs11_return_name(rv)), followed by ": DETAIL" when there is one.
struct ModuleFailed {
  std::string module;    // module-name, or module-path, as the URI gave it
  std::string function;  // "C_Initialize", "C_Sign", ...
  unsigned long rv;      // the CK_RV, 0 when the module did not load
  std::string detail;
  friend bool operator==(const ModuleFailed&, const ModuleFailed&) = default;
};
// "the pkcs11: URI matches no token" then the initialized tokens the module has, one line each
// (none: "the module has no token")
struct NoToken {
  std::vector<Pkcs11Candidate> tokens;
  friend bool operator==(const NoToken&, const NoToken&) = default;
};
// "the pkcs11: URI matches N tokens; add token= or serial=" then one line each
struct ManyTokens {
  std::vector<Pkcs11Candidate> tokens;
  friend bool operator==(const ManyTokens&, const ManyTokens&) = default;
};
// "no private RSA key on token 'LABEL' matches the pkcs11: URI" then the private RSA keys the
// token shows, one line each
struct NoKey {
  std::string token_label;
  std::vector<Pkcs11Candidate> keys;
  friend bool operator==(const NoKey&, const NoKey&) = default;
};
// "more than one private key matches; add object= or id=" then one line each
struct ManyKeys {
  std::vector<Pkcs11Candidate> keys;
  friend bool operator==(const ManyKeys&, const ManyKeys&) = default;
};
// The PIN callback gave no PIN, or there was none to ask: the caller knows why, and words it
// ("token 'LABEL' needs a PIN and there is no terminal to ask for it: set KESTROV_PIN or
// pin-source").
struct NoPin {
  std::string token_label;
  friend bool operator==(const NoPin&, const NoPin&) = default;
};
// The token refused the PIN. Never retried. "wrong PIN for token 'LABEL'", then after the
// token's own report: "; only a few tries are left" (count_low) or "; one more wrong PIN locks
// it" (final_try).
struct WrongPin {
  std::string token_label;
  bool count_low;
  bool final_try;
  friend bool operator==(const WrongPin&, const WrongPin&) = default;
};
// "the PIN of token 'LABEL' is locked" (before asking, or after the last wrong try)
struct PinLocked {
  std::string token_label;
  friend bool operator==(const PinLocked&, const PinLocked&) = default;
};
// "the token gives no public half for KEY-URI (no CKA_MODULUS and CKA_PUBLIC_EXPONENT on the
// private key nor a public key with its id)"
struct NoPublicKey {
  std::string key_uri;
  friend bool operator==(const NoPublicKey&, const NoPublicKey&) = default;
};
// "the key KEY-URI is <describe(refusal)>", e.g. "a 1024-bit RSA key"
struct KeyRefused {
  std::string key_uri;
  PublicKeyRefusal refusal;
  friend bool operator==(const KeyRefused&, const KeyRefused&) = default;
};
// "token 'LABEL' signs with neither CKM_SHA256_RSA_PKCS nor CKM_RSA_PKCS"
struct NoMechanism {
  std::string token_label;
  friend bool operator==(const NoMechanism&, const NoMechanism&) = default;
};
// "the token's signature does not verify with its public key"
struct BadSignature {
  friend bool operator==(const BadSignature&, const BadSignature&) = default;
};
}  // namespace pkcs11_error

using Pkcs11Error =
    std::variant<pkcs11_error::LibraryMissing, pkcs11_error::BadUri, pkcs11_error::NoModule,
                 pkcs11_error::UnknownModule, pkcs11_error::ModuleFailed, pkcs11_error::NoToken,
                 pkcs11_error::ManyTokens, pkcs11_error::NoKey, pkcs11_error::ManyKeys,
                 pkcs11_error::NoPin, pkcs11_error::WrongPin, pkcs11_error::PinLocked,
                 pkcs11_error::NoPublicKey, pkcs11_error::KeyRefused, pkcs11_error::NoMechanism,
                 pkcs11_error::BadSignature>;

// The name of a PKCS#11 return value ("CKR_PIN_INCORRECT"), or "CKR_0x..." in hexadecimal for
// one it does not know.
std::string pkcs11_return_name(unsigned long rv);

// What the token wants a PIN for, handed to the caller's PIN callback.
struct PinRequest {
  std::string token_label;
  // A key that needs a login for each signature (CKA_ALWAYS_AUTHENTICATE) asks once more,
  // right before it signs: the same PIN, but a caller that prompts may say why it asks again.
  bool context_specific = false;
  // The token's own report, worth a warning before a prompt: few tries are left, or the next
  // wrong PIN locks it.
  bool count_low = false;
  bool final_try = false;
  // What the URI says about the PIN, as written; the caller decides the order of the sources.
  std::optional<ByteView> pin_value;      // "pin-value=...", percent-decoded
  std::optional<std::string> pin_source;  // "pin-source=...", e.g. "file:/path/to/pin"
};

// Gives the PIN for a request, or nullopt when there is none (the login then fails with NoPin,
// and the caller words why). Called only when the token needs a login and has no PIN pad of
// its own; never called twice for one login, since a wrong PIN is never retried.
using PinCallback = std::function<std::optional<SecretBytes>(const PinRequest&)>;

// The DER DigestInfo of SHA-256 over `message` (AlgorithmIdentifier sha256 with NULL
// parameters, then the 32-byte digest): what CKM_RSA_PKCS signs, when a token lacks
// CKM_SHA256_RSA_PKCS, to give the same RSASSA-PKCS1-v1_5 signature.
std::string sha256_digest_info(ByteView message);

// The one private RSA key that a pkcs11: URI names, on its token, with the module loaded and a
// session open until it is destroyed. Move-only.
class Pkcs11Key {
 public:
  // Loads p11-kit, parses `uri`, loads and initialises its module (module-name, registered with
  // p11-kit, or module-path) and picks the one initialised token it matches. Asks for no PIN and
  // touches no key: errors here are about the URI, the module and the tokens.
  static std::expected<Pkcs11Key, Pkcs11Error> open(std::string_view uri);

  Pkcs11Key(Pkcs11Key&&) noexcept;
  Pkcs11Key& operator=(Pkcs11Key&&) noexcept;
  ~Pkcs11Key();

  // The token's label (trailing blanks removed), for "Enter PIN for token 'LABEL': ".
  const std::string& token_label() const;

  // Whether the token has its own PIN pad (a protected authentication path): it is then logged
  // into without the callback, and the person types the PIN on the device.
  bool protected_authentication_path() const;

  // Whether the token wants a login that this session has not had yet.
  bool needs_login();

  // Logs in for the session when the token wants a login and has not had one: on its PIN pad
  // when it has one, else with the PIN `pin` gives (asked once; NoPin when it gives none).
  // WrongPin and PinLocked as the token reports them; a wrong PIN is never retried. Once logged
  // in, signing asks `pin` again only for a key that wants a login per signature.
  std::expected<void, Pkcs11Error> log_in(const PinCallback& pin);

  // The public half of the key the URI names. Without a login when the token shows the key's
  // public object or the private key itself without one; otherwise it logs in through `pin`
  // (which may be empty: NoPin then). ManyKeys and NoKey as for signing.
  std::expected<RsaPublicKey, Pkcs11Error> public_key(const PinCallback& pin);

  // Signs `message` with RSASSA-PKCS1-v1_5 and SHA-256: logs in first when the token needs it
  // (WrongPin, PinLocked, NoPin), finds the one private RSA key the URI names (NoKey, ManyKeys),
  // reads its public half (NoPublicKey, KeyRefused: 2048 to 4096 bits as for key files), signs
  // with CKM_SHA256_RSA_PKCS or else CKM_RSA_PKCS over sha256_digest_info(message)
  // (NoMechanism), with a context login for a key that wants one, and returns the signature
  // only once it verifies with the public half (BadSignature).
  std::expected<std::string, Pkcs11Error> sign_sha256(ByteView message, const PinCallback& pin);

  // Which mechanism the last successful sign_sha256 used: "CKM_SHA256_RSA_PKCS" or
  // "CKM_RSA_PKCS"; empty before one.
  std::string_view last_mechanism() const;

 private:
  struct State;
  explicit Pkcs11Key(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One private RSA key a token offers, for a listing.
struct Pkcs11KeyListing {
  Pkcs11Candidate key;  // key.uri names it alone, ready for a signing_key value
  std::string module;   // the registered module's name, or the module path
  // The public half, or why it is not a key the tool signs with (refusal::RsaSizeOutOfRange).
  std::expected<RsaPublicKey, PublicKeyRefusal> public_key;
  // Whether the private key itself was seen; false when only its public object (same CKA_ID)
  // was, because the token hides private objects until a login.
  bool private_key_seen = false;
};

// A module or token the listing passed over, and why (a module that fails to initialise, a
// wrong PIN), so that one broken module does not hide the others.
struct Pkcs11Skipped {
  std::string where;  // the module, or "module: token 'LABEL'"
  Pkcs11Error error;
};

struct Pkcs11Listing {
  std::vector<Pkcs11KeyListing> keys;
  std::vector<Pkcs11Skipped> skipped;
  // Tokens that hide their private keys until a login and were listed without one: only keys
  // with a public object of their own show.
  std::vector<Pkcs11Candidate> locked_tokens;
};

// The URI that names every token of one module, for a listing: "pkcs11:?module-path=MODULE"
// when `module` has a slash in it, else "pkcs11:?module-name=MODULE" (a module registered with
// p11-kit), the value percent-encoded.
std::string pkcs11_module_uri(std::string_view module);

// The private RSA keys on every initialised token that `uri` matches: every module registered
// with p11-kit when the URI names none ("pkcs11:"), else that module; token=, serial= and the
// like narrow the tokens, object= and id= the keys. Without `pin`, a token that hides private
// keys until a login shows them through their public objects; with it, such tokens are logged
// into. Fails only for what stops the whole listing (p11-kit, the URI, the named module).
std::expected<Pkcs11Listing, Pkcs11Error> list_pkcs11_keys(std::string_view uri,
                                                           const PinCallback& pin = {});

}  // namespace kestrov::crypto
