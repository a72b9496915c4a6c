// A strict reader of RSA private keys in PKCS#8 DER, and signing with them.
//
// OpenSSL's own parsers are lenient where a signing tool must not be: they accept bytes after
// the key (even inside the OCTET STRING), BER lengths, indefinite lengths, negative and
// zero-padded integers, PKCS#8 v2, a missing NULL parameter, a bare PKCS#1 key or the PSS
// identifier. So the DER is read here, and OpenSSL only receives the checked integers.
//
// What is accepted: exactly one DER SEQUENCE and nothing after it,
//   PrivateKeyInfo ::= SEQUENCE { version INTEGER (0),
//                                 algorithm SEQUENCE { rsaEncryption OID, NULL },
//                                 privateKey OCTET STRING,
//                                 attributes [0] ... OPTIONAL (allowed and ignored) }
// where the OCTET STRING holds exactly one
//   RSAPrivateKey ::= SEQUENCE { version INTEGER (0), n, e, d, p, q, dP, dQ, qInv INTEGER }
// with minimal definite lengths and non-empty, minimal, positive integers.
//
// The checks run in this order, and the first that fails names the rejection:
//  1. Structure, front to back (InvalidEncoding for any malformed or unexpected element):
//     the outer SEQUENCE must span the whole file; its version must be 0
//     (VersionNotSupported); the algorithm identifier must be a SEQUENCE whose contents are
//     byte for byte the rsaEncryption OID and NULL (WrongAlgorithm); then the OCTET STRING, the
//     optional attributes and the end. Inside the OCTET STRING: one SEQUENCE spanning it, its
//     version 0 (VersionNotSupported, judged before the integers that follow, so a multi-prime
//     key is named as such), then the eight integers and the end. A version is judged as soon
//     as it is read, so a PKCS#8 v2 key is VersionNotSupported whatever follows it.
//  2. The modulus: TooSmall below 2048 bits, counted in whole bytes; TooLarge above 4096 bits.
//  3. The public exponent: TooLarge when longer than 5 bytes or at least 2^33, TooSmall below
//     65537, InvalidComponent when even.
//  4. InvalidComponent when the modulus or a prime is even.
//  5. PrivateModulusLenNotMultipleOf512Bits when a prime's bit length is not a multiple of 512.
//  6. InconsistentComponents unless n = p * q, 0 < d < n, e * d = 1 modulo p - 1 and q - 1,
//     dP = d mod (p - 1), dQ = d mod (q - 1), qInv < p and q * qInv = 1 modulo p. Primality is
//     not tested: it would cost as much as the signature, no key generator makes a composite
//     factor, and a key made by hand with one would only give signatures that do not verify.
//  7. UnexpectedError when OpenSSL fails for any other reason (allocation, key import).
#include "platform/rsa_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

namespace kestrov::platform {
namespace {

constexpr unsigned char TAG_INTEGER = 0x02;
constexpr unsigned char TAG_OCTET_STRING = 0x04;
constexpr unsigned char TAG_SEQUENCE = 0x30;
constexpr unsigned char TAG_ATTRIBUTES = 0xA0;  // [0] IMPLICIT, constructed

// The contents of the AlgorithmIdentifier: OID 1.2.840.113549.1.1.1 and NULL.
constexpr std::array<unsigned char, 13> RSA_ENCRYPTION = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

constexpr std::size_t MIN_MODULUS_BITS = 2048;
constexpr std::size_t MAX_MODULUS_BITS = 4096;
constexpr std::size_t MAX_EXPONENT_BYTES = 5;
constexpr std::uint64_t EXPONENT_LIMIT = std::uint64_t{1} << 33;
constexpr std::uint64_t MIN_EXPONENT = 65537;
constexpr std::size_t PRIME_BITS_UNIT = 512;

using Rejected = std::unexpected<KeyRejection>;

// Reads DER elements one after another from a byte range.
class DerReader {
 public:
  explicit DerReader(ByteView input) : input_(input) {}

  bool at_end() const { return input_.empty(); }
  bool next_is(unsigned char tag) const { return !input_.empty() && input_.front() == tag; }

  // The contents of the next element if it has tag `tag` and a minimal definite length that
  // fits the input.
  std::optional<ByteView> read(unsigned char tag) {
    if (input_.size() < 2 || input_[0] != tag) return std::nullopt;
    std::size_t length = input_[1];
    std::size_t header = 2;
    if (length >= 0x80) {
      // Long form: 1 to 4 length bytes, no leading zero, and only for lengths of 128 or more.
      // 0x80 alone (indefinite length) is BER and refused with the rest.
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || input_.size() < 2 + count || input_[2] == 0) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input_[2 + i];
      if (length < 0x80) return std::nullopt;
      header += count;
    }
    if (input_.size() - header < length) return std::nullopt;
    const ByteView contents = input_.subspan(header, length);
    input_ = input_.subspan(header + length);
    return contents;
  }

 private:
  ByteView input_;
};

// Whether `contents` is the minimal two's-complement encoding of an integer.
bool is_minimal_integer(ByteView contents) {
  if (contents.empty()) return false;
  if (contents.size() == 1) return true;
  const bool redundant_zero = contents[0] == 0x00 && (contents[1] & 0x80) == 0;
  const bool redundant_ones = contents[0] == 0xFF && (contents[1] & 0x80) != 0;
  return !redundant_zero && !redundant_ones;
}

// A version field: any well-formed INTEGER; only 0 is supported.
std::expected<void, KeyRejection> read_version(DerReader& reader) {
  const auto contents = reader.read(TAG_INTEGER);
  if (!contents || !is_minimal_integer(*contents)) return Rejected(KeyRejection::InvalidEncoding);
  if (contents->size() != 1 || (*contents)[0] != 0) return Rejected(KeyRejection::VersionNotSupported);
  return {};
}

// A key integer: well-formed and positive. Gives its magnitude without the sign byte.
std::optional<ByteView> read_positive_integer(DerReader& reader) {
  const auto contents = reader.read(TAG_INTEGER);
  if (!contents || !is_minimal_integer(*contents) || ((*contents)[0] & 0x80) != 0) return std::nullopt;
  const ByteView magnitude = (*contents)[0] == 0 ? contents->subspan(1) : *contents;
  if (magnitude.empty()) return std::nullopt;  // zero
  return magnitude;
}

std::size_t bit_length(ByteView magnitude) {
  return 8 * (magnitude.size() - 1) + static_cast<std::size_t>(std::bit_width(magnitude[0]));
}

bool is_even(ByteView magnitude) { return (magnitude.back() & 1) == 0; }

std::expected<void, KeyRejection> check_sizes_and_shapes(const RsaKeyComponents& key) {
  if (key.n.size() * 8 < MIN_MODULUS_BITS) return Rejected(KeyRejection::TooSmall);
  if (bit_length(key.n) > MAX_MODULUS_BITS) return Rejected(KeyRejection::TooLarge);

  if (key.e.size() > MAX_EXPONENT_BYTES) return Rejected(KeyRejection::TooLarge);
  std::uint64_t e = 0;
  for (const unsigned char byte : key.e) e = (e << 8) | byte;
  if (e >= EXPONENT_LIMIT) return Rejected(KeyRejection::TooLarge);
  if (e < MIN_EXPONENT) return Rejected(KeyRejection::TooSmall);
  if (e % 2 == 0) return Rejected(KeyRejection::InvalidComponent);

  if (is_even(key.n) || is_even(key.p) || is_even(key.q)) return Rejected(KeyRejection::InvalidComponent);
  if (bit_length(key.p) % PRIME_BITS_UNIT != 0 || bit_length(key.q) % PRIME_BITS_UNIT != 0) {
    return Rejected(KeyRejection::PrivateModulusLenNotMultipleOf512Bits);
  }
  return {};
}

// OpenSSL objects are owned by unique_ptr with the library's free function; the ones that may
// hold key material are wiped as they are freed.
using Bn = std::unique_ptr<BIGNUM, FreeWith<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, FreeWith<BN_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, FreeWith<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, FreeWith<OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;

// A BIGNUM in OpenSSL's secure heap when there is one; flagged secret either way, so that the
// parameter builder keeps its copy where it is wiped on release.
Bn secret_bn() { return Bn(BN_secure_new()); }

Bn to_bn(ByteView magnitude) {
  Bn bn = secret_bn();
  if (bn && !BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), bn.get())) bn.reset();
  return bn;
}

// The key's integers as BIGNUMs, in the order of RsaKeyComponents.
struct KeyNumbers {
  Bn n, e, d, p, q, dp, dq, qinv;
};

// Whether `d_prime` is the private exponent reduced modulo prime - 1 and `e * d` is 1 there.
std::optional<bool> fits_prime(const KeyNumbers& k, const BIGNUM* prime, const BIGNUM* d_prime, BN_CTX* ctx) {
  Bn prime_minus_one(BN_dup(prime));
  Bn reduced = secret_bn();
  Bn product = secret_bn();
  if (!prime_minus_one || !reduced || !product || !BN_sub_word(prime_minus_one.get(), 1) ||
      !BN_mod(reduced.get(), k.d.get(), prime_minus_one.get(), ctx) ||
      !BN_mod_mul(product.get(), k.e.get(), k.d.get(), prime_minus_one.get(), ctx)) {
    return std::nullopt;
  }
  return BN_cmp(reduced.get(), d_prime) == 0 && BN_is_one(product.get());
}

std::expected<void, KeyRejection> check_consistency(const KeyNumbers& k) {
  const BnCtx ctx(BN_CTX_secure_new());
  Bn product = secret_bn();
  if (!ctx || !product || !BN_mul(product.get(), k.p.get(), k.q.get(), ctx.get())) {
    return Rejected(KeyRejection::UnexpectedError);
  }
  if (BN_cmp(product.get(), k.n.get()) != 0 || BN_cmp(k.d.get(), k.n.get()) >= 0) {
    return Rejected(KeyRejection::InconsistentComponents);
  }
  for (const auto& [prime, d_prime] : {std::pair{k.p.get(), k.dp.get()}, std::pair{k.q.get(), k.dq.get()}}) {
    const std::optional<bool> fits = fits_prime(k, prime, d_prime, ctx.get());
    if (!fits) return Rejected(KeyRejection::UnexpectedError);
    if (!*fits) return Rejected(KeyRejection::InconsistentComponents);
  }
  if (BN_cmp(k.qinv.get(), k.p.get()) >= 0) return Rejected(KeyRejection::InconsistentComponents);
  if (!BN_mod_mul(product.get(), k.q.get(), k.qinv.get(), k.p.get(), ctx.get())) {
    return Rejected(KeyRejection::UnexpectedError);
  }
  if (!BN_is_one(product.get())) return Rejected(KeyRejection::InconsistentComponents);
  return {};
}

// Hands the checked integers to OpenSSL as an RSA key pair.
EVP_PKEY* import_key(const KeyNumbers& k) {
  const ParamBld builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  const std::pair<const char*, const BIGNUM*> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, k.n.get()},           {OSSL_PKEY_PARAM_RSA_E, k.e.get()},
      {OSSL_PKEY_PARAM_RSA_D, k.d.get()},           {OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp.get()},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq.get()},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv.get()},
  };
  for (const auto& [name, value] : fields) {
    if (!OSSL_PARAM_BLD_push_BN(builder.get(), name, value)) return nullptr;
  }
  const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return key;
}

// OpenSSL's description of the first queued error; the queue is emptied either way.
std::string take_openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

std::string_view rejection_word(KeyRejection rejection) {
  switch (rejection) {
    case KeyRejection::InvalidEncoding: return "InvalidEncoding";
    case KeyRejection::VersionNotSupported: return "VersionNotSupported";
    case KeyRejection::WrongAlgorithm: return "WrongAlgorithm";
    case KeyRejection::TooSmall: return "TooSmall";
    case KeyRejection::TooLarge: return "TooLarge";
    case KeyRejection::InvalidComponent: return "InvalidComponent";
    case KeyRejection::PrivateModulusLenNotMultipleOf512Bits: return "PrivateModulusLenNotMultipleOf512Bits";
    case KeyRejection::InconsistentComponents: return "InconsistentComponents";
    case KeyRejection::UnexpectedError: return "UnexpectedError";
  }
  return "UnexpectedError";
}

std::expected<RsaKeyComponents, KeyRejection> read_pkcs8_rsa_key(ByteView der) {
  constexpr auto invalid = KeyRejection::InvalidEncoding;
  DerReader file(der);
  const auto info = file.read(TAG_SEQUENCE);
  if (!info || !file.at_end()) return Rejected(invalid);

  DerReader fields(*info);
  if (auto version = read_version(fields); !version) return Rejected(version.error());
  const auto algorithm = fields.read(TAG_SEQUENCE);
  if (!algorithm) return Rejected(invalid);
  if (!std::ranges::equal(*algorithm, RSA_ENCRYPTION)) return Rejected(KeyRejection::WrongAlgorithm);
  const auto private_key = fields.read(TAG_OCTET_STRING);
  if (!private_key) return Rejected(invalid);
  if (fields.next_is(TAG_ATTRIBUTES) && !fields.read(TAG_ATTRIBUTES)) return Rejected(invalid);
  if (!fields.at_end()) return Rejected(invalid);

  DerReader octets(*private_key);
  const auto rsa_key = octets.read(TAG_SEQUENCE);
  if (!rsa_key || !octets.at_end()) return Rejected(invalid);

  DerReader integers(*rsa_key);
  if (auto version = read_version(integers); !version) return Rejected(version.error());
  RsaKeyComponents key;
  for (ByteView* field : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    const auto value = read_positive_integer(integers);
    if (!value) return Rejected(invalid);
    *field = *value;
  }
  if (!integers.at_end()) return Rejected(invalid);
  return key;
}

std::expected<RsaPrivateKey, KeyRejection> RsaPrivateKey::from_pkcs8_der(ByteView der) {
  const auto components = read_pkcs8_rsa_key(der);
  if (!components) return Rejected(components.error());
  if (auto shape = check_sizes_and_shapes(*components); !shape) return Rejected(shape.error());

  const KeyNumbers numbers{to_bn(components->n),  to_bn(components->e),  to_bn(components->d),
                           to_bn(components->p),  to_bn(components->q),  to_bn(components->dp),
                           to_bn(components->dq), to_bn(components->qinv)};
  for (const Bn* number : {&numbers.n, &numbers.e, &numbers.d, &numbers.p, &numbers.q, &numbers.dp,
                           &numbers.dq, &numbers.qinv}) {
    if (!*number) {
      ERR_clear_error();
      return Rejected(KeyRejection::UnexpectedError);
    }
  }
  if (auto consistent = check_consistency(numbers); !consistent) {
    ERR_clear_error();
    return Rejected(consistent.error());
  }
  Pkey key(import_key(numbers));
  if (!key) {
    ERR_clear_error();
    return Rejected(KeyRejection::UnexpectedError);
  }
  return RsaPrivateKey(std::move(key), components->n.size());
}

std::expected<void, std::string> RsaPrivateKey::sign_sha256(ByteView message,
                                                            std::span<unsigned char> signature) const {
  constexpr std::string_view no_reason = "the RSA signing operation failed without a reason";
  if (signature.size() != modulus_length_) return std::unexpected("the signature buffer does not fit the key");
  ERR_clear_error();
  const MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_ctx = nullptr;  // owned by ctx
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), &key_ctx, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) <= 0) {
    return std::unexpected(take_openssl_error(no_reason));
  }
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    return std::unexpected(take_openssl_error(no_reason));
  }
  if (length != signature.size()) return std::unexpected("the signature is shorter than the modulus");
  return {};
}

}  // namespace kestrov::platform
