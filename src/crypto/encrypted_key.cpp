// Passphrase-protected PKCS#8 keys: reading the EncryptedPrivateKeyInfo that openssl writes,
// decrypting it, and writing one.
//
// Reading is as strict as the plain key reader: minimal DER lengths, nothing after an element
// that should end its container, one encoding per key. It checks in this order, and the first
// failure names the refusal:
//  1. The outer structure (Malformed): a SEQUENCE spanning the file, holding an algorithm
//     identifier and an OCTET STRING.
//  2. The scheme (UnsupportedScheme unless PBES2); its parameters' structure; the key
//     derivation (UnsupportedKeyDerivation unless PBKDF2) and the cipher (UnsupportedCipher
//     unless AES-CBC); the structure of PBKDF2's parameters; its pseudo-random function
//     (UnsupportedPrf); the structure of the cipher's parameters. An algorithm is judged as
//     soon as its identifier is read, before the values of any parameter, so that a key made
//     with a scheme we do not read is named as such.
//  3. The values: iteration count, salt length, an encrypted part of whole blocks (these three
//     in check_limits), then the stated key length and the IV length.
// Nothing is derived before all of that has passed: a hostile file costs no more than
// MAX_PBKDF2_ITERATIONS.
//
// A wrong passphrase is seen only through its result: the padding (PKCS#7) or the structure of
// the plaintext. The plaintext is checked as a PrivateKeyInfo only as far as its first three
// elements; what they hold is for the strict key reader to judge with its own words, since a
// key decrypted with the right passphrase deserves to be named for what is wrong with it.
//
// Secrets: the passphrase arrives as a view of wiped memory; the derived key and the plaintext
// live in SecretBytes; the HMAC and AES contexts (which hold the passphrase's hash states and
// the key schedule) are ours, on the stack, and wiped; the stack below them, where Nettle keeps
// its own intermediate values (the HMAC pads, the PBKDF2 blocks), is overwritten after each
// call. CBC decryption writes straight into wiped memory: Nettle's in-place path would stage
// the plaintext in a buffer of its own.
#include "crypto/encrypted_key.hpp"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "crypto/der.hpp"
#include "crypto/pem.hpp"
#include "crypto/system_random.hpp"

namespace kestrov::crypto {
namespace {

using Refused = std::unexpected<EncryptedKeyError>;

Refused refused(EncryptedKeyProblem problem) {
  return Refused(EncryptedKeyError{problem, RefusedAlgorithm::Unnamed, {}});
}

constexpr auto MALFORMED = EncryptedKeyProblem::Malformed;
constexpr std::size_t BLOCK = AES_BLOCK_SIZE;

// The identifiers read, dotted.
constexpr std::string_view PBES2 = "1.2.840.113549.1.5.13";
constexpr std::string_view PBKDF2 = "1.2.840.113549.1.5.12";

template <class T>
struct Named {
  std::string_view oid;
  T value;
};

constexpr Named<Pbkdf2Prf> PRFS[] = {
    {"1.2.840.113549.2.7", Pbkdf2Prf::HmacSha1},
    {"1.2.840.113549.2.9", Pbkdf2Prf::HmacSha256},
    {"1.2.840.113549.2.11", Pbkdf2Prf::HmacSha512},
};

constexpr Named<KeyCipher> CIPHERS[] = {
    {"2.16.840.1.101.3.4.1.2", KeyCipher::Aes128Cbc},
    {"2.16.840.1.101.3.4.1.22", KeyCipher::Aes192Cbc},
    {"2.16.840.1.101.3.4.1.42", KeyCipher::Aes256Cbc},
};

// The refused algorithms with a name. Where one appears (scheme, key derivation, cipher) says
// which refusal it is; the name is the same wherever.
constexpr Named<RefusedAlgorithm> REFUSED[] = {
    {"1.2.840.113549.1.5.1", RefusedAlgorithm::PbeWithMd2AndDesCbc},
    {"1.2.840.113549.1.5.4", RefusedAlgorithm::PbeWithMd2AndRc2Cbc},
    {"1.2.840.113549.1.5.3", RefusedAlgorithm::PbeWithMd5AndDesCbc},
    {"1.2.840.113549.1.5.6", RefusedAlgorithm::PbeWithMd5AndRc2Cbc},
    {"1.2.840.113549.1.5.10", RefusedAlgorithm::PbeWithSha1AndDesCbc},
    {"1.2.840.113549.1.5.11", RefusedAlgorithm::PbeWithSha1AndRc2Cbc},
    {"1.2.840.113549.1.12.1.1", RefusedAlgorithm::PbeWithSha1And128BitRc4},
    {"1.2.840.113549.1.12.1.2", RefusedAlgorithm::PbeWithSha1And40BitRc4},
    {"1.2.840.113549.1.12.1.3", RefusedAlgorithm::PbeWithSha1And3KeyTripleDesCbc},
    {"1.2.840.113549.1.12.1.4", RefusedAlgorithm::PbeWithSha1And2KeyTripleDesCbc},
    {"1.2.840.113549.1.12.1.5", RefusedAlgorithm::PbeWithSha1And128BitRc2Cbc},
    {"1.2.840.113549.1.12.1.6", RefusedAlgorithm::PbeWithSha1And40BitRc2Cbc},
    {"1.3.6.1.4.1.11591.4.11", RefusedAlgorithm::Scrypt},
    {"1.2.840.113549.3.7", RefusedAlgorithm::DesEde3Cbc},
    {"1.3.14.3.2.7", RefusedAlgorithm::DesCbc},
    {"1.2.840.113549.3.2", RefusedAlgorithm::Rc2Cbc},
};

template <class T, std::size_t N>
std::optional<T> find(const Named<T> (&table)[N], std::string_view oid) {
  for (const auto& entry : table) {
    if (entry.oid == oid) return entry.value;
  }
  return std::nullopt;
}

Refused unsupported(EncryptedKeyProblem problem, const std::string& oid) {
  return Refused(
      EncryptedKeyError{problem, find(REFUSED, oid).value_or(RefusedAlgorithm::Unnamed), oid});
}

// The elements written, whole (tag, length, contents).
constexpr unsigned char PBES2_ELEMENT[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                           0xF7, 0x0D, 0x01, 0x05, 0x0D};
constexpr unsigned char PBKDF2_ELEMENT[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x05, 0x0C};
constexpr unsigned char HMAC_SHA256_ELEMENT[] = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                                 0x86, 0xF7, 0x0D, 0x02, 0x09};
constexpr unsigned char AES256_CBC_ELEMENT[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                0x65, 0x03, 0x04, 0x01, 0x2A};
constexpr unsigned char NULL_ELEMENT[] = {der::TAG_NULL, 0x00};

// ---- Reading -----------------------------------------------------------------------------

// The contents of an OBJECT IDENTIFIER in dotted form; nullopt unless every arc is in its
// shortest form and fits 64 bits.
std::optional<std::string> dotted(ByteView contents) {
  if (contents.empty()) return std::nullopt;
  std::string text;
  std::uint64_t value = 0;
  bool in_arc = false;
  for (const unsigned char byte : contents) {
    if (!in_arc && byte == 0x80) return std::nullopt;  // a leading zero digit
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 7)) return std::nullopt;
    value = (value << 7) | (byte & 0x7F);
    in_arc = (byte & 0x80) != 0;
    if (in_arc) continue;
    if (text.empty()) {
      // The first number holds the first two arcs: 40 * first + second, the first at most 2.
      const std::uint64_t first = std::min<std::uint64_t>(value / 40, 2);
      text = std::to_string(first) + "." + std::to_string(value - 40 * first);
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  if (in_arc) return std::nullopt;
  return text;
}

struct AlgorithmIdentifier {
  std::string oid;      // dotted
  ByteView parameters;  // whatever follows the identifier in the SEQUENCE, maybe nothing
};

std::optional<AlgorithmIdentifier> read_algorithm(der::Reader& reader) {
  const auto sequence = reader.read(der::TAG_SEQUENCE);
  if (!sequence) return std::nullopt;
  der::Reader fields(*sequence);
  const auto oid = fields.read(der::TAG_OBJECT_IDENTIFIER);
  if (!oid) return std::nullopt;
  auto text = dotted(*oid);
  if (!text) return std::nullopt;
  return AlgorithmIdentifier{std::move(*text), sequence->subspan(der::element_length(oid->size()))};
}

// The contents of the element with tag `tag` that spans `bytes` exactly.
std::optional<ByteView> read_only(ByteView bytes, unsigned char tag) {
  der::Reader reader(bytes);
  const auto contents = reader.read(tag);
  if (!contents || !reader.at_end()) return std::nullopt;
  return contents;
}

// A non-negative INTEGER in minimal form, saturated at the largest 64-bit value: large enough
// to refuse as too large rather than as malformed.
std::optional<std::uint64_t> read_count(der::Reader& reader) {
  const auto contents = reader.read(der::TAG_INTEGER);
  if (!contents || !der::is_minimal_integer(*contents) || ((*contents)[0] & 0x80) != 0)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const unsigned char byte : *contents) {
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 8))
      return std::numeric_limits<std::uint64_t>::max();
    value = (value << 8) | byte;
  }
  return value;
}

struct Pbkdf2Parameters {
  ByteView salt;
  std::uint64_t iterations = 0;
  std::optional<std::uint64_t> key_length;
  Pbkdf2Prf prf = Pbkdf2Prf::HmacSha1;  // when absent
};

std::expected<Pbkdf2Parameters, EncryptedKeyError> read_pbkdf2_parameters(ByteView bytes) {
  const auto sequence = read_only(bytes, der::TAG_SEQUENCE);
  if (!sequence) return refused(MALFORMED);
  der::Reader fields(*sequence);
  Pbkdf2Parameters parameters;
  // The salt's other choice, an algorithm identifier, has never been defined: malformed.
  const auto salt = fields.read(der::TAG_OCTET_STRING);
  const auto iterations = read_count(fields);
  if (!salt || !iterations) return refused(MALFORMED);
  parameters.salt = *salt;
  parameters.iterations = *iterations;
  if (fields.next_is(der::TAG_INTEGER)) {
    parameters.key_length = read_count(fields);
    if (!parameters.key_length) return refused(MALFORMED);
  }
  if (fields.next_is(der::TAG_SEQUENCE)) {
    const auto prf = read_algorithm(fields);
    if (!prf) return refused(MALFORMED);
    const auto known = find(PRFS, prf->oid);
    if (!known) return unsupported(EncryptedKeyProblem::UnsupportedPrf, prf->oid);
    // NULL parameters, or none as some writers leave them.
    if (!prf->parameters.empty() && !std::ranges::equal(prf->parameters, NULL_ELEMENT))
      return refused(MALFORMED);
    parameters.prf = *known;
  }
  if (!fields.at_end()) return refused(MALFORMED);
  return parameters;
}

std::size_t key_length_of(KeyCipher cipher) {
  switch (cipher) {
    case KeyCipher::Aes128Cbc: return AES128_KEY_SIZE;
    case KeyCipher::Aes192Cbc: return AES192_KEY_SIZE;
    case KeyCipher::Aes256Cbc: return AES256_KEY_SIZE;
  }
  return AES256_KEY_SIZE;
}

// The checks on values that make a key safe to derive and decrypt; shared by the reader and
// by decrypt_private_key, which may be handed a key that did not come from the reader.
std::expected<void, EncryptedKeyError> check_limits(const EncryptedKey& key) {
  if (key.iterations == 0) return refused(EncryptedKeyProblem::ZeroIterations);
  if (key.iterations > MAX_PBKDF2_ITERATIONS)
    return refused(EncryptedKeyProblem::TooManyIterations);
  if (key.salt.size() < MIN_SALT_LENGTH || key.salt.size() > MAX_SALT_LENGTH) {
    return refused(EncryptedKeyProblem::BadSaltLength);
  }
  if (key.ciphertext.empty() || key.ciphertext.size() % BLOCK != 0) return refused(MALFORMED);
  return {};
}

std::expected<EncryptedKey, EncryptedKeyError> read_der(ByteView der) {
  der::Reader file(der);
  const auto info = file.read(der::TAG_SEQUENCE);
  if (!info || !file.at_end()) return refused(MALFORMED);
  der::Reader fields(*info);
  const auto scheme = read_algorithm(fields);
  const auto encrypted = fields.read(der::TAG_OCTET_STRING);
  if (!scheme || !encrypted || !fields.at_end()) return refused(MALFORMED);
  if (scheme->oid != PBES2) return unsupported(EncryptedKeyProblem::UnsupportedScheme, scheme->oid);

  const auto pbes2 = read_only(scheme->parameters, der::TAG_SEQUENCE);
  if (!pbes2) return refused(MALFORMED);
  der::Reader pbes2_fields(*pbes2);
  const auto derivation = read_algorithm(pbes2_fields);
  const auto encryption = read_algorithm(pbes2_fields);
  if (!derivation || !encryption || !pbes2_fields.at_end()) return refused(MALFORMED);
  if (derivation->oid != PBKDF2)
    return unsupported(EncryptedKeyProblem::UnsupportedKeyDerivation, derivation->oid);
  const auto cipher = find(CIPHERS, encryption->oid);
  if (!cipher) return unsupported(EncryptedKeyProblem::UnsupportedCipher, encryption->oid);
  const auto pbkdf2 = read_pbkdf2_parameters(derivation->parameters);
  if (!pbkdf2) return Refused(pbkdf2.error());
  const auto iv = read_only(encryption->parameters, der::TAG_OCTET_STRING);
  if (!iv) return refused(MALFORMED);

  EncryptedKey key;
  key.prf = pbkdf2->prf;
  key.cipher = *cipher;
  // Saturated here too, so that a count beyond 32 bits is refused as too large.
  key.iterations = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(pbkdf2->iterations, std::uint64_t{MAX_PBKDF2_ITERATIONS} + 1));
  key.salt.assign(pbkdf2->salt.begin(), pbkdf2->salt.end());
  key.ciphertext.assign(encrypted->begin(), encrypted->end());
  if (auto limits = check_limits(key); !limits) return Refused(limits.error());
  if (pbkdf2->key_length && *pbkdf2->key_length != key_length_of(key.cipher)) {
    return refused(EncryptedKeyProblem::KeyLengthMismatch);
  }
  if (iv->size() != key.iv.size()) return refused(EncryptedKeyProblem::BadIvLength);
  std::ranges::copy(*iv, key.iv.begin());
  return key;
}

// ---- Deriving and ciphering --------------------------------------------------------------

// Enough to cover every frame below the caller that Nettle's key derivation and ciphers use.
constexpr std::size_t STACK_WIPE_LENGTH = 8192;

// Overwrites the stack just below the caller's frame, where the functions it called have
// returned from and left their intermediate values.
[[gnu::noinline]] void wipe_stack_below() {
  unsigned char area[STACK_WIPE_LENGTH];
  ::explicit_bzero(area, sizeof area);
}

// PBKDF2 with HMAC over one hash, keyed by the passphrase. The HMAC context, which holds the
// hash states of the passphrase's inner and outer pads, is ours to wipe.
template <class Context, auto set_key, auto update, auto digest, std::size_t DIGEST_SIZE>
void pbkdf2_hmac(ByteView passphrase, const EncryptedKey& key, std::span<unsigned char> out) {
  static constexpr unsigned char NO_BYTES[1] = {};
  Context context;
  set_key(&context, passphrase.size(), passphrase.empty() ? NO_BYTES : passphrase.data());
  nettle_pbkdf2(
      &context,
      [](void* c, std::size_t n, const std::uint8_t* s) { update(static_cast<Context*>(c), n, s); },
      [](void* c, std::size_t n, std::uint8_t* d) { digest(static_cast<Context*>(c), n, d); },
      DIGEST_SIZE, key.iterations, key.salt.size(), key.salt.data(), out.size(), out.data());
  ::explicit_bzero(&context, sizeof context);
}

void derive_key(const EncryptedKey& key, ByteView passphrase, std::span<unsigned char> out) {
  switch (key.prf) {
    case Pbkdf2Prf::HmacSha1:
      pbkdf2_hmac<hmac_sha1_ctx, hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest,
                  SHA1_DIGEST_SIZE>(passphrase, key, out);
      break;
    case Pbkdf2Prf::HmacSha256:
      pbkdf2_hmac<hmac_sha256_ctx, hmac_sha256_set_key, hmac_sha256_update, hmac_sha256_digest,
                  SHA256_DIGEST_SIZE>(passphrase, key, out);
      break;
    case Pbkdf2Prf::HmacSha512:
      pbkdf2_hmac<hmac_sha512_ctx, hmac_sha512_set_key, hmac_sha512_update, hmac_sha512_digest,
                  SHA512_DIGEST_SIZE>(passphrase, key, out);
      break;
  }
  wipe_stack_below();
}

using CbcMode = void(const void*, nettle_cipher_func*, std::size_t, std::uint8_t*, std::size_t,
                     std::uint8_t*, const std::uint8_t*);

// `mode` (cbc_encrypt or cbc_decrypt) of `in` into `out`, which must not overlap and be as
// long, with an AES key schedule made by `set_key` from `key` and wiped afterwards.
template <class Context, auto set_key, auto cipher_blocks>
void aes_cbc(CbcMode* mode, ByteView key, const std::array<unsigned char, BLOCK>& iv, ByteView in,
             std::span<unsigned char> out) {
  Context context;
  set_key(&context, key.data());
  std::array<unsigned char, BLOCK> chain = iv;
  mode(
      &context,
      [](const void* c, std::size_t n, std::uint8_t* d, const std::uint8_t* s) {
        cipher_blocks(static_cast<const Context*>(c), n, d, s);
      },
      BLOCK, chain.data(), in.size(), out.data(), in.data());
  ::explicit_bzero(&context, sizeof context);
  ::explicit_bzero(chain.data(), chain.size());
  wipe_stack_below();
}

void decrypt_blocks(const EncryptedKey& key, ByteView derived, std::span<unsigned char> out) {
  switch (key.cipher) {
    case KeyCipher::Aes128Cbc:
      aes_cbc<aes128_ctx, aes128_set_decrypt_key, aes128_decrypt>(nettle_cbc_decrypt, derived,
                                                                  key.iv, key.ciphertext, out);
      break;
    case KeyCipher::Aes192Cbc:
      aes_cbc<aes192_ctx, aes192_set_decrypt_key, aes192_decrypt>(nettle_cbc_decrypt, derived,
                                                                  key.iv, key.ciphertext, out);
      break;
    case KeyCipher::Aes256Cbc:
      aes_cbc<aes256_ctx, aes256_set_decrypt_key, aes256_decrypt>(nettle_cbc_decrypt, derived,
                                                                  key.iv, key.ciphertext, out);
      break;
  }
}

// The length of `plain` without its PKCS#7 padding; nullopt when the padding is not valid.
// The answer's timing does not matter: no one can ask it of a local file over and over.
std::optional<std::size_t> unpadded_length(ByteView plain) {
  if (plain.empty()) return std::nullopt;
  const std::size_t padding = plain.back();
  if (padding == 0 || padding > BLOCK || padding > plain.size()) return std::nullopt;
  const auto pad = plain.last(padding);
  if (!std::ranges::all_of(pad, [&](unsigned char byte) { return byte == padding; }))
    return std::nullopt;
  return plain.size() - padding;
}

// Whether `der` is one SEQUENCE, spanning it, that begins as a PrivateKeyInfo does: an INTEGER
// (the version), a SEQUENCE (the algorithm) and an OCTET STRING (the key).
bool has_private_key_info_shape(ByteView der) {
  const auto info = read_only(der, der::TAG_SEQUENCE);
  if (!info) return false;
  der::Reader fields(*info);
  return fields.read(der::TAG_INTEGER) && fields.read(der::TAG_SEQUENCE) &&
         fields.read(der::TAG_OCTET_STRING);
}

// ---- Writing -----------------------------------------------------------------------------

// The big-endian magnitude of `value` (not 0) without leading zero bytes, in `buffer`.
ByteView magnitude_of(std::uint32_t value, std::array<unsigned char, 4>& buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[buffer.size() - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  }
  const auto first = std::ranges::find_if(buffer, [](unsigned char byte) { return byte != 0; });
  return ByteView(buffer).subspan(static_cast<std::size_t>(first - buffer.begin()));
}

// `key` as an EncryptedPrivateKeyInfo with PBKDF2-HMAC-SHA256 and AES-256-CBC, the only
// algorithms written; empty if the sizes worked out beforehand do not fit (a fault here).
std::string encode(const EncryptedKey& key) {
  std::array<unsigned char, 4> buffer{};
  const ByteView iterations = magnitude_of(key.iterations, buffer);
  const std::size_t prf_length = sizeof HMAC_SHA256_ELEMENT + sizeof NULL_ELEMENT;
  const std::size_t pbkdf2_length =
      der::element_length(key.salt.size()) +
      der::element_length(der::integer_contents_length(iterations.size(), iterations[0])) +
      der::element_length(prf_length);
  const std::size_t derivation_length = sizeof PBKDF2_ELEMENT + der::element_length(pbkdf2_length);
  const std::size_t encryption_length =
      sizeof AES256_CBC_ELEMENT + der::element_length(key.iv.size());
  const std::size_t pbes2_length =
      der::element_length(derivation_length) + der::element_length(encryption_length);
  const std::size_t scheme_length = sizeof PBES2_ELEMENT + der::element_length(pbes2_length);
  const std::size_t info_length =
      der::element_length(scheme_length) + der::element_length(key.ciphertext.size());

  std::string bytes(der::element_length(info_length), '\0');
  der::Writer out({reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
  out.header(der::TAG_SEQUENCE, info_length);
  out.header(der::TAG_SEQUENCE, scheme_length);
  out.bytes(PBES2_ELEMENT);
  out.header(der::TAG_SEQUENCE, pbes2_length);
  out.header(der::TAG_SEQUENCE, derivation_length);
  out.bytes(PBKDF2_ELEMENT);
  out.header(der::TAG_SEQUENCE, pbkdf2_length);
  out.header(der::TAG_OCTET_STRING, key.salt.size());
  out.bytes(key.salt);
  out.positive_integer(iterations);
  out.header(der::TAG_SEQUENCE, prf_length);
  out.bytes(HMAC_SHA256_ELEMENT);
  out.bytes(NULL_ELEMENT);
  out.header(der::TAG_SEQUENCE, encryption_length);
  out.bytes(AES256_CBC_ELEMENT);
  out.header(der::TAG_OCTET_STRING, key.iv.size());
  out.bytes(key.iv);
  out.header(der::TAG_OCTET_STRING, key.ciphertext.size());
  out.bytes(key.ciphertext);
  if (!out.done()) return {};
  return bytes;
}

}  // namespace

bool is_encrypted_key_file(ByteView file) {
  if (pem::label_of(file) == ENCRYPTED_PRIVATE_KEY_LABEL) return true;
  if (file.size() < 2 || file[0] != der::TAG_SEQUENCE) return false;
  const std::size_t header = file[1] < 0x80 ? 2 : 2 + (file[1] & 0x7F);
  return file.size() > header && file[header] == der::TAG_SEQUENCE;
}

std::expected<EncryptedKey, EncryptedKeyError> read_encrypted_key(ByteView file) {
  if (!pem::label_of(file)) return read_der(file);
  const auto der = pem::decode(file, ENCRYPTED_PRIVATE_KEY_LABEL);
  if (!der) return refused(MALFORMED);
  return read_der(bytes_of(*der));
}

std::expected<SecretBytes, EncryptedKeyError> decrypt_private_key(const EncryptedKey& key,
                                                                  ByteView passphrase) {
  if (auto limits = check_limits(key); !limits) return Refused(limits.error());
  SecretBytes derived(key_length_of(key.cipher));
  derive_key(key, passphrase, derived.span());
  SecretBytes plain(key.ciphertext.size());
  decrypt_blocks(key, derived.view(), plain.span());

  const auto length = unpadded_length(plain.view());
  if (!length) return refused(EncryptedKeyProblem::WrongPassphrase);
  plain.truncate(*length);
  if (!has_private_key_info_shape(plain.view()))
    return refused(EncryptedKeyProblem::WrongPassphrase);
  return plain;
}

std::expected<std::string, EncryptedKeyError> encrypt_private_key(ByteView private_key_info,
                                                                  ByteView passphrase) {
  if (!has_private_key_info_shape(private_key_info))
    return refused(EncryptedKeyProblem::NotPrivateKeyInfo);
  SystemRandom random;
  if (!random.seed()) return refused(EncryptedKeyProblem::RandomSourceFailed);

  EncryptedKey key;
  key.prf = Pbkdf2Prf::HmacSha256;
  key.cipher = KeyCipher::Aes256Cbc;
  key.iterations = WRITTEN_PBKDF2_ITERATIONS;
  key.salt.resize(WRITTEN_SALT_LENGTH);
  SystemRandom::function()(random.context(), key.salt.size(), key.salt.data());
  SystemRandom::function()(random.context(), key.iv.size(), key.iv.data());

  // PKCS#7: 1 to 16 bytes, each holding their count, so that the padding is always there to
  // take off.
  const std::size_t padding = BLOCK - private_key_info.size() % BLOCK;
  SecretBytes padded(private_key_info.size() + padding);
  std::ranges::copy(private_key_info, padded.data());
  std::fill_n(padded.data() + private_key_info.size(), padding,
              static_cast<unsigned char>(padding));

  SecretBytes derived(AES256_KEY_SIZE);
  derive_key(key, passphrase, derived.span());
  key.ciphertext.resize(padded.size());
  aes_cbc<aes256_ctx, aes256_set_encrypt_key, aes256_encrypt>(
      nettle_cbc_encrypt, derived.view(), key.iv, padded.view(), key.ciphertext);
  std::string der = encode(key);
  if (der.empty()) return refused(MALFORMED);
  return der;
}

}  // namespace kestrov::crypto
