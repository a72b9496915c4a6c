// Reading the DER forms of RSA public keys, and verifying with them.
#include "crypto/rsa_public_key.hpp"

#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/der.hpp"
#include "crypto/digest.hpp"
#include "crypto/mpz.hpp"
#include "crypto/nettle_rsa.hpp"
#include "crypto/pem.hpp"
#include "crypto/rsa_numbers.hpp"

namespace kestrov::crypto {
namespace {

using Refused = std::unexpected<PublicKeyRefusal>;

constexpr unsigned char NO_UNUSED_BITS[] = {0};  // the first byte of a BIT STRING of whole bytes

// Object identifiers of public key algorithms that users meet, by their DER contents.
struct KnownAlgorithm {
  // The raw contents without tag and length. None may contain a zero byte, since a string_view
  // built from a literal ends at the first one.
  std::string_view oid;
  std::string_view name;
};
constexpr std::array<KnownAlgorithm, 9> KNOWN_ALGORITHMS = {{
    {"\x2a\x86\x48\xce\x3d\x02\x01", "EC"},                  // 1.2.840.10045.2.1
    {"\x2b\x65\x70", "Ed25519"},                             // 1.3.101.112
    {"\x2b\x65\x71", "Ed448"},                               // 1.3.101.113
    {"\x2b\x65\x6e", "X25519"},                              // 1.3.101.110
    {"\x2b\x65\x6f", "X448"},                                // 1.3.101.111
    {"\x2a\x86\x48\xce\x38\x04\x01", "DSA"},                 // 1.2.840.10040.4.1
    {"\x2a\x86\x48\xce\x3e\x02\x01", "DH"},                  // 1.2.840.10046.2.1
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x03\x01", "DH"},          // 1.2.840.113549.1.3.1
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", "RSASSA-PSS"},  // 1.2.840.113549.1.1.10
}};

// The dotted form of an object identifier's contents ("1.2.840.10045.2.1"), or nullopt when
// they are not a well-formed one (empty, a padded or unfinished sub-identifier, too large).
std::optional<std::string> dotted(ByteView contents) {
  // A set top bit means that another byte follows, so a last byte with it set leaves a
  // sub-identifier unfinished.
  if (contents.empty() || (contents.back() & 0x80) != 0) return std::nullopt;
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  bool starting = true;
  for (const unsigned char byte : contents) {
    if (starting && byte == 0x80) return std::nullopt;  // padded sub-identifier
    // Tested before the shift, which would otherwise push the top seven bits out of the 64.
    if (value > (UINT64_MAX >> 7)) return std::nullopt;
    // Each byte adds seven bits: 86 48 gives 6, then 6 * 128 + 72 = 840.
    value = (value << 7) | (byte & 0x7F);
    starting = (byte & 0x80) == 0;
    if (!starting) continue;
    if (first) {
      // The first sub-identifier packs two arcs as 40 * first + second. 0x2a is 42, which gives
      // "1.2". The cap at 2 lets the second arc pass 39 under it: 120 gives "2.40", not "3.0".
      const std::uint64_t arc = std::min<std::uint64_t>(value / 40, 2);
      text = std::to_string(arc) + "." + std::to_string(value - 40 * arc);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

}  // namespace

std::expected<RsaPublicKey, PublicKeyRefusal> RsaPublicKey::from_pkcs1_der(ByteView der) {
  der::Reader file(der);
  const auto sequence = file.read(der::TAG_SEQUENCE);
  // Bytes after the outer sequence are refused, as are bytes after the two integers below.
  if (!sequence || !file.at_end()) return Refused(refusal::NotAKey{});
  der::Reader integers(*sequence);
  const auto n = der::read_positive_integer(integers);
  const auto e = der::read_positive_integer(integers);
  if (!n || !e || !integers.at_end()) return Refused(refusal::NotAKey{});
  return from_numbers(*n, *e);
}

std::expected<RsaPublicKey, PublicKeyRefusal> RsaPublicKey::from_spki_der(ByteView der) {
  der::Reader file(der);
  const auto info = file.read(der::TAG_SEQUENCE);
  if (!info || !file.at_end()) return Refused(refusal::NotAKey{});
  der::Reader fields(*info);
  const auto algorithm = fields.read(der::TAG_SEQUENCE);
  const auto key_bits = fields.read(der::TAG_BIT_STRING);
  if (!algorithm || !key_bits || !fields.at_end()) return Refused(refusal::NotAKey{});

  // Compares the identifier and its parameters in one go. This branch never goes on to read a key;
  // it only picks which refusal fits.
  if (!std::ranges::equal(*algorithm, der::RSA_ENCRYPTION)) {
    der::Reader identifier(*algorithm);
    const auto oid = identifier.read(der::TAG_OBJECT_IDENTIFIER);
    const auto name = oid ? dotted(*oid) : std::nullopt;
    if (!name) return Refused(refusal::NotAKey{});
    // rsaEncryption with parameters other than NULL is a malformed RSA key, not another algorithm.
    if (std::ranges::equal(*oid, ByteView(der::RSA_ENCRYPTION).subspan(2, 9)))
      return Refused(refusal::NotAKey{});
    // An algorithm outside the table is still reported, by its dotted identifier.
    for (const auto& known : KNOWN_ALGORITHMS) {
      if (std::ranges::equal(*oid, bytes_of(known.oid)))
        return Refused(refusal::NotRsa{std::string(known.name)});
    }
    return Refused(refusal::NotRsa{*name});
  }
  // The key is a whole number of bytes: no unused bits.
  if (key_bits->empty() || (*key_bits)[0] != 0) return Refused(refusal::NotAKey{});
  // Skips the unused-bits byte. The rest must be one complete RSAPublicKey, because from_pkcs1_der
  // refuses trailing bytes.
  return from_pkcs1_der(key_bits->subspan(1));
}

std::expected<RsaPublicKey, PublicKeyRefusal> RsaPublicKey::from_numbers(ByteView n, ByteView e) {
  const PublicNumbers numbers = judge_public_numbers(n, e);
  // Comes before the size check, so an even or zero modulus gives NotAKey whatever its length.
  if (!numbers.modulus_odd) return Refused(refusal::NotAKey{});
  // Counts significant bits, so a 2047-bit modulus is refused here even though it fills 256 bytes.
  if (numbers.modulus_size != ModulusSize::InRange)
    return Refused(refusal::RsaSizeOutOfRange{numbers.modulus_bits});
  if (numbers.exponent_rule != ExponentRule::Kept) return Refused(refusal::NotAKey{});
  // Copies the stripped numbers, since the views point into the caller's input. Both are non-empty
  // by now, which spki_der relies on when it reads their first bytes.
  return RsaPublicKey(std::string(text_of(numbers.n)), std::string(text_of(numbers.e)),
                      numbers.modulus_bits);
}

std::string RsaPublicKey::spki_der() const {
  const ByteView n = bytes_of(n_);
  const ByteView e = bytes_of(e_);
  // Lengths are worked out from the inside out because each DER header states its length before
  // its contents. The first byte matters because a set top bit needs a zero byte in front to stay
  // positive. A 2048-bit modulus takes 257 content bytes and 261 with its header; exponent 65537
  // takes 5, so the sum is 266.
  const std::size_t numbers_length =
      der::element_length(der::integer_contents_length(n.size(), n[0])) +
      der::element_length(der::integer_contents_length(e.size(), e[0]));
  // The extra 1 is the unused-bits byte. In the same example the inner sequence takes 270 bytes,
  // so this is 271.
  const std::size_t key_bits_length = 1 + der::element_length(numbers_length);
  const std::size_t info_length =
      der::element_length(sizeof der::RSA_ENCRYPTION) + der::element_length(key_bits_length);

  // Sized exactly, so the writes below must match the lengths above: here 15 + 275 = 290 bytes of
  // contents, 294 in all.
  std::string bytes(der::element_length(info_length), '\0');
  der::Writer out({reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
  out.header(der::TAG_SEQUENCE, info_length);
  out.header(der::TAG_SEQUENCE, sizeof der::RSA_ENCRYPTION);
  out.bytes(der::RSA_ENCRYPTION);
  out.header(der::TAG_BIT_STRING, key_bits_length);
  out.bytes(NO_UNUSED_BITS);
  out.header(der::TAG_SEQUENCE, numbers_length);
  out.positive_integer(n);
  out.positive_integer(e);
  return bytes;
}

std::string RsaPublicKey::spki_pem() const {
  return pem::encode(SPKI_PEM_LABEL, bytes_of(spki_der()));
}

// Hashes the re-encoded key rather than the input, so a key read from PKCS#1 and the same key read
// from SubjectPublicKeyInfo have the same fingerprint.
std::string RsaPublicKey::fingerprint() const {
  const std::string der = spki_der();
  return hex_lower(sha256(bytes_of(der)));
}

SignatureCheck RsaPublicKey::verify_sha256(ByteView message, ByteView signature) const {
  // The length has to be checked on the bytes: once the signature is a number, leading zero bytes
  // no longer show.
  if (signature.size() != modulus_length()) return SignatureCheck::wrong_length;
  NettleRsaPublicKey pub;
  set_magnitude(pub.key.n, bytes_of(n_));
  set_magnitude(pub.key.e, bytes_of(e_));
  // Nettle derives the key's size from the modulus here, so both numbers must be set first. A key
  // it rejects is reported as an invalid signature.
  if (rsa_public_key_prepare(&pub.key) == 0) return SignatureCheck::invalid;

  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, message.size(), message.data());
  const Mpz value(signature);
  // Takes the running hash, not a finished digest: Nettle finishes it itself before comparing.
  return rsa_sha256_verify(&pub.key, &hash, value.get()) != 0 ? SignatureCheck::valid
                                                              : SignatureCheck::invalid;
}

}  // namespace kestrov::crypto
