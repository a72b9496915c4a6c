// New signing keys from Nettle's generator, written straight into wiped memory as PKCS#8 DER:
//   PrivateKeyInfo ::= SEQUENCE { INTEGER 0, SEQUENCE { rsaEncryption, NULL },
//                                 OCTET STRING (RSAPrivateKey ::= SEQUENCE {
//                                   INTEGER 0, n, e, d, p, q, dP, dQ, qInv }) }
#include "crypto/rsa_keygen.hpp"

#include <nettle/rsa.h>

#include <algorithm>

#include "crypto/der.hpp"
#include "crypto/mpz.hpp"
#include "crypto/nettle_rsa.hpp"
#include "crypto/rsa_numbers.hpp"
#include "crypto/system_random.hpp"

namespace kestrov::crypto {
namespace {

// A key is made only to be used: every size made is one that signing and verifying accept.
static_assert(std::ranges::all_of(GENERATED_KEY_BITS, [](std::size_t bits) {
  return bits >= MIN_MODULUS_BITS && bits <= MAX_MODULUS_BITS;
}));

// The numbers of a key in the order of RSAPrivateKey.
std::array<mpz_srcptr, 8> numbers_of(const rsa_public_key& pub, const rsa_private_key& priv) {
  return {pub.n, pub.e, priv.d, priv.p, priv.q, priv.a, priv.b, priv.c};
}

SecretBytes encode_pkcs8(const rsa_public_key& pub, const rsa_private_key& priv) {
  const auto numbers = numbers_of(pub, priv);
  std::size_t key_length = sizeof der::VERSION_0;
  for (const mpz_srcptr number : numbers) key_length += integer_element_length(number);
  const std::size_t octets_length = der::element_length(key_length);
  const std::size_t info_length = sizeof der::VERSION_0 +
                                  der::element_length(sizeof der::RSA_ENCRYPTION) +
                                  der::element_length(octets_length);

  SecretBytes bytes(der::element_length(info_length));
  der::Writer out(bytes.span());
  out.header(der::TAG_SEQUENCE, info_length);
  out.bytes(der::VERSION_0);
  out.header(der::TAG_SEQUENCE, sizeof der::RSA_ENCRYPTION);
  out.bytes(der::RSA_ENCRYPTION);
  out.header(der::TAG_OCTET_STRING, octets_length);
  out.header(der::TAG_SEQUENCE, key_length);
  out.bytes(der::VERSION_0);
  for (const mpz_srcptr number : numbers) write_integer(out, number);
  if (!out.done()) return SecretBytes();
  return bytes;
}

// The big-endian magnitude of a public number.
std::string magnitude_of(mpz_srcptr value) {
  std::string bytes(magnitude_length(value), '\0');
  (void)write_magnitude(value, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
  return bytes;
}

}  // namespace

std::expected<GeneratedRsaKey, KeygenError> generate_rsa_key(std::size_t bits) {
  if (std::ranges::find(GENERATED_KEY_BITS, bits) == GENERATED_KEY_BITS.end()) {
    return std::unexpected(UnsupportedKeySize{bits});
  }
  SystemRandom random;
  if (auto seeded = random.seed(); !seeded) return std::unexpected(seeded.error());

  NettleRsaPublicKey pub;
  NettleRsaPrivateKey priv;
  mpz_set_ui(pub.key.e, GENERATED_KEY_EXPONENT);
  // With an exponent size of 0 the generator keeps the exponent set above. It makes both primes
  // bits / 2 bits long with their two top bits set, so that n has exactly `bits` bits.
  if (rsa_generate_keypair(&pub.key, &priv.key, random.context(), SystemRandom::function(), nullptr,
                           nullptr, static_cast<unsigned>(bits), 0) == 0) {
    return std::unexpected(KeygenFailure::GeneratorFailed);
  }

  SecretBytes der = encode_pkcs8(pub.key, priv.key);
  if (der.empty()) return std::unexpected(KeygenFailure::EncodingFailed);
  const std::string n = magnitude_of(pub.key.n);
  const std::string e = magnitude_of(pub.key.e);
  auto public_key = RsaPublicKey::from_numbers(bytes_of(n), bytes_of(e));
  if (!public_key) return std::unexpected(KeygenFailure::WrongSize);
  return GeneratedRsaKey{std::move(der), std::move(*public_key)};
}

}  // namespace kestrov::crypto
