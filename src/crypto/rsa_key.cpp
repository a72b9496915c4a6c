// A strict reader of RSA private keys in PKCS#8 DER, and signing with them.
//
// General-purpose key parsers are lenient where a signing tool must not be: they accept bytes
// after the key (even inside the OCTET STRING), BER lengths, indefinite lengths, negative and
// zero-padded integers, PKCS#8 v2, a missing NULL parameter, a bare PKCS#1 key or the PSS
// identifier. So the DER is read here, the numbers are checked here with GMP, and Nettle only
// receives checked numbers to sign with.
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
//  2. The modulus: TooSmall below 2048 bits, counted in whole bytes (so a 2047-bit product of two
//     1024-bit primes passes, although a public key file of 2047 bits is refused); TooLarge above
//     4096 bits.
//  3. The public exponent: TooLarge when longer than 5 bytes or at least 2^33, TooSmall below
//     65537, InvalidComponent when even.
//     (The rules of 2 and 3 that public keys share are judged by rsa_numbers.hpp.)
//  4. InvalidComponent when the modulus or a prime is even.
//  5. PrivateModulusLenNotMultipleOf512Bits when a prime's bit length is not a multiple of 512.
//  6. InconsistentComponents unless n = p * q, 0 < d < n, e * d = 1 modulo p - 1 and q - 1,
//     dP = d mod (p - 1), dQ = d mod (q - 1), qInv < p and q * qInv = 1 modulo p. Primality is
//     not tested: it would cost as much as the signature, no key generator makes a composite
//     factor, and a key made by hand with one would only give signatures that do not verify.
//  7. UnexpectedError when Nettle refuses the checked numbers (it has no reason to).
//
// Every number that holds a secret lives in GMP memory that is wiped when released (mpz.hpp);
// d is needed for the checks only and is not kept. The checks use GMP's ordinary arithmetic,
// whose timing depends on the numbers: they run once per process on a key the user owns, with
// no one to time them. The signing itself is Nettle's side-channel silent, blinded operation.
#include "crypto/rsa_key.hpp"

#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "crypto/der.hpp"
#include "crypto/mpz.hpp"
#include "crypto/nettle_rsa.hpp"
#include "crypto/rsa_numbers.hpp"
#include "crypto/system_random.hpp"

namespace kestrov::crypto {
namespace {

constexpr unsigned char TAG_ATTRIBUTES = 0xA0;  // [0] IMPLICIT, constructed

// Signing keys have a higher floor for the public exponent than the public keys that are read.
constexpr std::uint64_t MIN_SIGNING_EXPONENT = 65537;
constexpr std::size_t PRIME_BITS_UNIT = 512;

using Rejected = std::unexpected<KeyRejection>;

// A version field: any well-formed INTEGER; only 0 is supported.
std::expected<void, KeyRejection> read_version(der::Reader& reader) {
  const auto contents = reader.read(der::TAG_INTEGER);
  if (!contents || !der::is_minimal_integer(*contents))
    return Rejected(KeyRejection::InvalidEncoding);
  if (contents->size() != 1 || (*contents)[0] != 0)
    return Rejected(KeyRejection::VersionNotSupported);
  return {};
}

bool is_even(ByteView magnitude) { return (magnitude.back() & 1) == 0; }

std::expected<void, KeyRejection> check_sizes_and_shapes(const RsaKeyComponents& key) {
  const PublicNumbers numbers = judge_public_numbers(key.n, key.e);
  if (numbers.modulus_bytes_size == ModulusSize::TooSmall) return Rejected(KeyRejection::TooSmall);
  if (numbers.modulus_bytes_size == ModulusSize::TooLarge) return Rejected(KeyRejection::TooLarge);

  if (numbers.exponent_rule == ExponentRule::TooLarge) return Rejected(KeyRejection::TooLarge);
  if (numbers.exponent < MIN_SIGNING_EXPONENT) return Rejected(KeyRejection::TooSmall);
  if (numbers.exponent_rule != ExponentRule::Kept) return Rejected(KeyRejection::InvalidComponent);

  if (!numbers.modulus_odd || is_even(key.p) || is_even(key.q))
    return Rejected(KeyRejection::InvalidComponent);
  if (der::bit_length(key.p) % PRIME_BITS_UNIT != 0 ||
      der::bit_length(key.q) % PRIME_BITS_UNIT != 0) {
    return Rejected(KeyRejection::PrivateModulusLenNotMultipleOf512Bits);
  }
  return {};
}

// The key's numbers as Nettle holds them (n, e; p, q, dP as a, dQ as b, qInv as c), and d for
// the checks.
struct KeyNumbers {
  const NettleRsaPublicKey& pub;
  const NettleRsaPrivateKey& priv;
  const Mpz& d;
};

// Whether `d_prime` is the private exponent reduced modulo prime - 1 and `e * d` is 1 there.
bool fits_prime(const KeyNumbers& k, mpz_srcptr prime, mpz_srcptr d_prime) {
  Mpz prime_minus_one, reduced, product;
  mpz_sub_ui(prime_minus_one.get(), prime, 1);
  mpz_mod(reduced.get(), k.d.get(), prime_minus_one.get());
  mpz_mul(product.get(), k.pub.key.e, k.d.get());
  mpz_mod(product.get(), product.get(), prime_minus_one.get());
  return mpz_cmp(reduced.get(), d_prime) == 0 && mpz_cmp_ui(product.get(), 1) == 0;
}

bool is_consistent(const KeyNumbers& k) {
  const rsa_private_key& priv = k.priv.key;
  Mpz product;
  mpz_mul(product.get(), priv.p, priv.q);
  if (mpz_cmp(product.get(), k.pub.key.n) != 0 || mpz_cmp(k.d.get(), k.pub.key.n) >= 0)
    return false;
  if (!fits_prime(k, priv.p, priv.a) || !fits_prime(k, priv.q, priv.b)) return false;
  if (mpz_cmp(priv.c, priv.p) >= 0) return false;
  mpz_mul(product.get(), priv.q, priv.c);
  mpz_mod(product.get(), product.get(), priv.p);
  return mpz_cmp_ui(product.get(), 1) == 0;
}

}  // namespace

struct RsaPrivateKey::Secrets {
  NettleRsaPublicKey pub;
  NettleRsaPrivateKey priv;
};

std::expected<RsaKeyComponents, KeyRejection> read_pkcs8_rsa_key(ByteView der) {
  constexpr auto invalid = KeyRejection::InvalidEncoding;
  der::Reader file(der);
  const auto info = file.read(der::TAG_SEQUENCE);
  if (!info || !file.at_end()) return Rejected(invalid);

  der::Reader fields(*info);
  if (auto version = read_version(fields); !version) return Rejected(version.error());
  const auto algorithm = fields.read(der::TAG_SEQUENCE);
  if (!algorithm) return Rejected(invalid);
  if (!std::ranges::equal(*algorithm, der::RSA_ENCRYPTION))
    return Rejected(KeyRejection::WrongAlgorithm);
  const auto private_key = fields.read(der::TAG_OCTET_STRING);
  if (!private_key) return Rejected(invalid);
  if (fields.next_is(TAG_ATTRIBUTES) && !fields.read(TAG_ATTRIBUTES)) return Rejected(invalid);
  if (!fields.at_end()) return Rejected(invalid);

  der::Reader octets(*private_key);
  const auto rsa_key = octets.read(der::TAG_SEQUENCE);
  if (!rsa_key || !octets.at_end()) return Rejected(invalid);

  der::Reader integers(*rsa_key);
  if (auto version = read_version(integers); !version) return Rejected(version.error());
  RsaKeyComponents key;
  for (ByteView* field : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    const auto value = der::read_positive_integer(integers);
    if (!value) return Rejected(invalid);
    *field = *value;
  }
  if (!integers.at_end()) return Rejected(invalid);
  return key;
}

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<Secrets> secrets, RsaPublicKey public_key)
    : secrets_(std::move(secrets)), public_key_(std::move(public_key)) {}

RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&& other) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&& other) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

std::expected<RsaPrivateKey, KeyRejection> RsaPrivateKey::from_pkcs8_der(ByteView der) {
  const auto components = read_pkcs8_rsa_key(der);
  if (!components) return Rejected(components.error());
  if (auto shape = check_sizes_and_shapes(*components); !shape) return Rejected(shape.error());

  auto secrets = std::make_unique<Secrets>();
  rsa_public_key& pub = secrets->pub.key;
  rsa_private_key& priv = secrets->priv.key;
  const Mpz d(components->d);
  const std::pair<mpz_ptr, ByteView> numbers[] = {
      {pub.n, components->n},     {pub.e, components->e},   {priv.p, components->p},
      {priv.q, components->q},    {priv.a, components->dp}, {priv.b, components->dq},
      {priv.c, components->qinv},
  };
  for (const auto& [number, magnitude] : numbers) set_magnitude(number, magnitude);

  if (!is_consistent(KeyNumbers{secrets->pub, secrets->priv, d}))
    return Rejected(KeyRejection::InconsistentComponents);
  if (rsa_public_key_prepare(&pub) == 0 || rsa_private_key_prepare(&priv) == 0 ||
      pub.size != priv.size || pub.size != components->n.size()) {
    return Rejected(KeyRejection::UnexpectedError);
  }
  // Built directly: a 2047-bit modulus, which a public key file may not have, is one this key
  // may.
  RsaPublicKey public_key(std::string(text_of(components->n)), std::string(text_of(components->e)),
                          der::bit_length(components->n));
  return RsaPrivateKey(std::move(secrets), std::move(public_key));
}

std::expected<void, SignError> RsaPrivateKey::sign_sha256(
    ByteView message, std::span<unsigned char> signature) const {
  if (signature.size() != modulus_length()) return std::unexpected(SignFailure::BufferLength);
  SystemRandom random;
  if (auto seeded = random.seed(); !seeded) return std::unexpected(seeded.error());

  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, message.size(), message.data());
  Mpz result;
  // Blinded, and checked with the public key before it is returned: a fault in the private
  // operation cannot hand out a wrong signature (nor, through it, the key's factors).
  if (rsa_sha256_sign_tr(&secrets_->pub.key, &secrets_->priv.key, random.context(),
                         SystemRandom::function(), &hash, result.get()) == 0) {
    return std::unexpected(SignFailure::RsaOperation);
  }
  if (!write_magnitude(result.get(), signature))
    return std::unexpected(SignFailure::SignatureLength);
  return {};
}

}  // namespace kestrov::crypto
