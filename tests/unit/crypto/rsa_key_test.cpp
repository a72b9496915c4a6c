/*
 * Checks the strict PKCS#8 RSA key reader with one table of keys, nearly all built from the same
 * openssl key. The key is read into its eight numbers, each number is encoded again by a small DER
 * writer, and each row changes a copy of the pieces before they are joined. Rows that need a
 * different exponent but a consistent key get fresh private values from BIGNUM arithmetic. One
 * test runs the table and compares each outcome with the rejection the row names; another checks
 * that signing refuses a buffer of the wrong length.
 */
#include "crypto/rsa_key.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "openssl_handle.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using namespace std::string_literals;
using testing_keys::test_key;
using testing_support::OpensslHandle;

// --- A small DER writer, so that every fixture differs from a real key in one known way. ---

std::string der_length(std::size_t length) {
  // Up to 127 the length is its own single byte.
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  // Above that, the length's bytes are collected from the low end, each put in front of the last,
  // and the first byte is 0x80 plus their count. 256 becomes 82 01 00: the first round inserts 00,
  // the second puts 01 before it.
  for (; length > 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string tlv(unsigned char tag, std::string_view contents) {
  return static_cast<char>(tag) + der_length(contents.size()) + std::string(contents);
}

// A positive INTEGER from its big-endian magnitude.
std::string integer(std::string magnitude) {
  // DER integers are signed, so a set top bit would read as negative: C1 must be written as 00 C1.
  // An empty magnitude, which stands for zero, becomes a single 00.
  if (magnitude.empty() || (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0)
    magnitude.insert(0, 1, '\0');
  return tlv(0x02, magnitude);
}

const std::string RSA_OID = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"s;
// The s suffix takes the length from the literal, so the embedded zero byte is kept; as a plain C
// string this would end after 05.
const std::string NULL_PARAMETERS = "\x05\x00"s;
const std::string VERSION_0 = "\x02\x01\x00"s;

// The order is that of the integers in an RSAPrivateKey after its version, so these values index
// both Numbers and KeyParts::integers.
enum Field { N, E, D, P, Q, DP, DQ, QINV };
using Numbers = std::array<std::string, 8>;  // magnitudes in the order of Field

// The pieces of a PKCS#8 key, each already encoded, put together by encode().
struct KeyParts {
  std::string outer_version = VERSION_0;
  std::string algorithm = tlv(0x30, RSA_OID + NULL_PARAMETERS);
  unsigned char octets_tag = 0x04;
  std::string inner_version = VERSION_0;
  // Whole encoded INTEGERs rather than bare magnitudes, so that a case can put in a wrong length,
  // padding or nothing at all.
  std::array<std::string, 8> integers;
  std::string after_integers;  // inside the RSAPrivateKey
  std::string after_rsa_key;   // inside the OCTET STRING
  std::string after_octets;    // inside the PrivateKeyInfo

  std::string rsa_private_key() const {
    std::string fields = inner_version;
    for (const auto& field : integers) fields += field;
    return tlv(0x30, fields + after_integers);
  }
  // Works out the enclosing lengths anew from the contents on each call. A changed or added piece
  // therefore leaves the headers around it correct, and the reader meets just the fault that was
  // meant.
  std::string encode() const {
    return tlv(0x30, outer_version + algorithm +
                         tlv(octets_tag, rsa_private_key() + after_rsa_key) + after_octets);
  }
};

KeyParts parts_of(const Numbers& numbers) {
  KeyParts parts;
  for (std::size_t i = 0; i < numbers.size(); ++i) parts.integers[i] = integer(numbers[i]);
  return parts;
}

std::string as_string(ByteView bytes) { return std::string(text_of(bytes)); }

// Takes a key apart with the reader under test. If that fails, the test is marked as failed and
// the caller goes on with eight empty magnitudes.
Numbers numbers_of(const std::string& der) {
  const auto key = read_pkcs8_rsa_key(bytes_of(der));
  if (!key) {
    ADD_FAILURE() << "the test key does not read";
    return {};
  }
  return {as_string(key->n), as_string(key->e),  as_string(key->d),  as_string(key->p),
          as_string(key->q), as_string(key->dp), as_string(key->dq), as_string(key->qinv)};
}

// --- BIGNUM arithmetic for fixtures that must stay consistent. ---

using Bn = OpensslHandle<BIGNUM, BN_free>;
// Scratch space shared by the BIGNUM calls below, created before any test runs. A BN_CTX must not
// be used from two threads at once.
const OpensslHandle<BN_CTX, BN_CTX_free> ctx(BN_CTX_new());

Bn bn(const std::string& magnitude) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                      static_cast<int>(magnitude.size()), nullptr));
}

// Gives the shortest big-endian form: leading zeros are not counted, and zero comes out as an
// empty string, which integer() turns back into 00.
std::string magnitude(const BIGNUM* value) {
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// Adds two magnitudes and then applies a negative `adjust`; a positive one has no effect. With -1
// it gives dP + p - 1, which equals dP modulo p - 1 but is not reduced.
std::string plus(const std::string& a, const std::string& b, long adjust = 0) {
  Bn sum(BN_new());
  BN_add(sum.get(), bn(a).get(), bn(b).get());
  if (adjust < 0) BN_sub_word(sum.get(), static_cast<BN_ULONG>(-adjust));
  return magnitude(sum.get());
}

// The key with public exponent `e` and the private values that belong to it, or nullopt when
// `e` has no inverse for these primes.
std::optional<Numbers> with_exponent(const Numbers& key, const BIGNUM* e) {
  Bn p1(BN_dup(bn(key[P]).get())), q1(BN_dup(bn(key[Q]).get())), gcd(BN_new()), lambda(BN_new()),
      d(BN_new()), dp(BN_new()), dq(BN_new());
  BN_sub_word(p1.get(), 1);
  BN_sub_word(q1.get(), 1);
  // lambda is the least common multiple of p - 1 and q - 1. For primes 7 and 13 it is 6 * 12 / 6 =
  // 12, and e = 5 then gives d = 5, since 25 mod 12 is 1.
  BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get());
  BN_mul(lambda.get(), p1.get(), q1.get(), ctx.get());
  BN_div(lambda.get(), nullptr, lambda.get(), gcd.get(), ctx.get());
  // There is no inverse when e shares a factor with lambda, which can happen even if e is prime.
  // The search in with_prime_exponent() then moves on.
  if (!BN_mod_inverse(d.get(), e, lambda.get(), ctx.get())) return std::nullopt;
  BN_mod(dp.get(), d.get(), p1.get(), ctx.get());
  BN_mod(dq.get(), d.get(), q1.get(), ctx.get());
  // n, p, q and qInv do not depend on the exponent, so they stay as copied; the other four are
  // replaced together.
  Numbers result = key;
  result[E] = magnitude(e);
  result[D] = magnitude(d.get());
  result[DP] = magnitude(dp.get());
  result[DQ] = magnitude(dq.get());
  return result;
}

// The key with the first prime exponent from `start` on in steps of `step` (±2) that fits it.
Numbers with_prime_exponent(const Numbers& key, const std::string& start, int step) {
  // The start must be odd, as steps of 2 from an even number above 2 would never meet a prime. The
  // loop below has no other end than a prime that fits.
  Bn e = bn(start);
  for (;;) {
    if (BN_check_prime(e.get(), ctx.get(), nullptr) == 1) {
      if (auto result = with_exponent(key, e.get())) return *result;
    }
    if (step > 0)
      BN_add_word(e.get(), 2);
    else
      BN_sub_word(e.get(), 2);
  }
}

// 2^power + offset.
std::string power_of_two(int power, long offset) {
  Bn value(BN_new());
  // A new BIGNUM is zero, so setting one bit gives the power itself. The sign of the offset picks
  // the call, because both word functions take an unsigned amount: 16 and 3 give 65539.
  BN_set_bit(value.get(), power);
  if (offset > 0) BN_add_word(value.get(), static_cast<BN_ULONG>(offset));
  if (offset < 0) BN_sub_word(value.get(), static_cast<BN_ULONG>(-offset));
  return magnitude(value.get());
}

// Changes the last byte of a non-empty magnitude, so its length stays the same. Mask 0x01 makes an
// odd number even; 0x02 keeps it odd, so that it passes a parity check and fails on how the
// numbers relate.
std::string flip(std::string magnitude, unsigned char mask) {
  magnitude.back() = static_cast<char>(magnitude.back() ^ mask);
  return magnitude;
}

struct KeyCase {
  std::string name;
  std::string der;
  std::optional<KeyRejection> rejection;  // nullopt: accepted
};

// Folds acceptance into nullopt, so that a single comparison in the test covers accepted and
// rejected keys alike.
std::optional<KeyRejection> outcome(const std::string& der) {
  const auto key = RsaPrivateKey::from_pkcs8_der(bytes_of(der));
  if (key) return std::nullopt;
  return key.error();
}

std::vector<KeyCase> key_cases() {
  const auto& key = test_key(2048);
  const Numbers numbers = numbers_of(key.der);
  const KeyParts base = parts_of(numbers);
  // The rows below rest on this: if the unchanged pieces did not give back the original bytes, a
  // rejection could come from the writer instead of the change. EXPECT is used because ASSERT
  // cannot stand in a function that returns a value.
  EXPECT_EQ(base.encode(), key.der) << "the test writer must reproduce openssl's encoding";

  // Each call changes its own copy of `base`, so rows do not affect one another.
  const auto changed = [&](const std::function<void(KeyParts&)>& change) {
    KeyParts parts = base;
    change(parts);
    return parts.encode();
  };
  // The value goes through integer(), so its encoding stays valid DER and just the number is
  // wrong.
  const auto with_number = [&](Field field, const std::string& value) {
    return changed([&](KeyParts& parts) { parts.integers[field] = integer(value); });
  };
  const auto inner = base.rsa_private_key();
  // Two length bytes follow 82 because the contents of this key take between 256 and 65535 bytes.
  // The row with the indefinite length puts its own header before these contents.
  const auto info_contents = key.der.substr(4);  // after 30 82 xx xx
  // d, dP and dQ are recomputed to match the exponent, which leaves its range as the one reason to
  // reject such a key.
  const auto consistent_e = [&](const std::string& start, int step) {
    return parts_of(with_prime_exponent(numbers, start, step)).encode();
  };

  using enum KeyRejection;
  constexpr auto invalid = InvalidEncoding, version = VersionNotSupported,
                 algorithm = WrongAlgorithm, small = TooSmall, large = TooLarge,
                 component = InvalidComponent, prime_length = PrivateModulusLenNotMultipleOf512Bits,
                 inconsistent = InconsistentComponents;
  // Rows are grouped by the rejection they expect. Some break more than one rule and so fix which
  // answer wins: a 4097-bit modulus is no longer p * q either, yet TooLarge is expected, and an
  // even exponent gives InvalidComponent although d no longer matches it.
  return {
      {"2048-bit key as openssl writes it", key.der, std::nullopt},
      {"attributes are ignored", changed([](KeyParts& p) {
         // One attribute with an empty set of values, under the context tag 0 that marks
         // attributes; the key must be accepted all the same.
         p.after_octets = tlv(0xA0, tlv(0x30, "\x06\x03\x55\x1d\x0f"s + tlv(0x31, "")));
       }),
       std::nullopt},
      {"empty attributes", changed([](KeyParts& p) { p.after_octets = "\xa0\x00"s; }),
       std::nullopt},
      {"smallest prime exponent above 65537", consistent_e(power_of_two(16, 3), 2), std::nullopt},
      {"largest prime exponent below 2^33", consistent_e(power_of_two(33, -1), -2), std::nullopt},

      {"empty file", "", invalid},
      {"PEM text", testing_keys::read_bytes(key.pem_path), invalid},
      {"bare PKCS#1 key", inner, invalid},
      {"byte after the key", key.der + '\0', invalid},
      {"truncated key", key.der.substr(0, key.der.size() - 1), invalid},
      {"byte after the RSAPrivateKey in the OCTET STRING",
       changed([](KeyParts& p) { p.after_rsa_key = "\0"s; }), invalid},
      {"tenth integer", changed([](KeyParts& p) { p.after_integers = integer("\x01"); }), invalid},
      {"qInv missing", changed([](KeyParts& p) { p.integers[QINV].clear(); }), invalid},
      {"indefinite length", "\x30\x80"s + info_contents + "\0\0"s, invalid},
      {"length with a leading zero byte", "\x30\x83\x00"s + key.der.substr(2), invalid},
      {"long form for a short length",
       changed([](KeyParts& p) { p.outer_version = "\x02\x81\x01\x00"s; }), invalid},
      {"zero-padded version", changed([](KeyParts& p) { p.outer_version = "\x02\x02\x00\x00"s; }),
       invalid},
      {"negative modulus", changed([&](KeyParts& p) { p.integers[N] = tlv(0x02, numbers[N]); }),
       invalid},
      {"zero-padded exponent",
       changed([](KeyParts& p) { p.integers[E] = "\x02\x04\x00\x01\x00\x01"s; }), invalid},
      {"empty exponent", changed([](KeyParts& p) { p.integers[E] = "\x02\x00"s; }), invalid},
      {"zero dP", changed([](KeyParts& p) { p.integers[DP] = VERSION_0; }), invalid},
      {"BIT STRING for the OCTET STRING", changed([](KeyParts& p) { p.octets_tag = 0x03; }),
       invalid},
      {"algorithm identifier as a SET", changed([](KeyParts& p) { p.algorithm[0] = 0x31; }),
       invalid},
      {"public key after a version 0 key",
       changed([](KeyParts& p) { p.after_octets = tlv(0x81, "\x00\x01"s); }), invalid},

      {"PKCS#8 version 1", changed([](KeyParts& p) { p.outer_version = "\x02\x01\x01"s; }),
       version},
      {"PKCS#8 v2 with a public key", changed([](KeyParts& p) {
         // The same trailing public key under version 0 is an encoding fault. With version 1 the
         // version is what gets reported.
         p.outer_version = "\x02\x01\x01"s;
         p.after_octets = tlv(0x81, "\x00\x01"s);
       }),
       version},
      {"negative version", changed([](KeyParts& p) { p.outer_version = "\x02\x01\xff"s; }),
       version},
      {"RSAPrivateKey version 1", changed([](KeyParts& p) { p.inner_version = "\x02\x01\x01"s; }),
       version},

      {"missing NULL parameters", changed([](KeyParts& p) { p.algorithm = tlv(0x30, RSA_OID); }),
       algorithm},
      {"RSASSA-PSS identifier", changed([](KeyParts& p) {
         // Differs from RSA_OID in the last byte alone, so the identifier has to be compared to
         // its end.
         p.algorithm = tlv(0x30, "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a"s + NULL_PARAMETERS);
       }),
       algorithm},
      {"EC identifier", changed([](KeyParts& p) {
         p.algorithm = tlv(0x30, "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"s + NULL_PARAMETERS);
       }),
       algorithm},
      {"byte after the NULL",
       changed([](KeyParts& p) { p.algorithm = tlv(0x30, RSA_OID + NULL_PARAMETERS + '\0'); }),
       algorithm},

      {"1024-bit key", test_key(1024).der, small},
      {"public exponent 3", test_key(2048, 3).der, small},
      {"largest prime exponent below 65537", consistent_e(power_of_two(16, -1), -2), small},

      {"modulus of 4097 bits", with_number(N, "\x01"s + std::string(256, '\0') + numbers[N]),
       large},
      {"smallest prime exponent from 2^33", consistent_e(power_of_two(33, 1), 2), large},
      {"exponent of 9 bytes", consistent_e(power_of_two(64, 1), 2), large},

      {"even exponent", with_number(E, "\x01\x00\x02"s), component},
      {"even modulus", with_number(N, flip(numbers[N], 0x01)), component},
      {"even prime", with_number(Q, flip(numbers[Q], 0x01)), component},

      {"primes of 1152 bits", test_key(2304).der, prime_length},

      {"n is not p * q", with_number(N, flip(numbers[N], 0x02)), inconsistent},
      {"modulus of 2041 bits is judged by its 256 bytes",
       with_number(N, "\x01"s + numbers[N].substr(1)), inconsistent},
      {"d changed", with_number(D, flip(numbers[D], 0x02)), inconsistent},
      {"d + n", with_number(D, plus(numbers[D], numbers[N])), inconsistent},
      {"dP changed", with_number(DP, flip(numbers[DP], 0x02)), inconsistent},
      {"dP + p - 1", with_number(DP, plus(numbers[DP], numbers[P], -1)), inconsistent},
      {"dQ changed", with_number(DQ, flip(numbers[DQ], 0x02)), inconsistent},
      {"qInv changed", with_number(QINV, flip(numbers[QINV], 0x02)), inconsistent},
      {"qInv + p", with_number(QINV, plus(numbers[QINV], numbers[P])), inconsistent},
      {"primes swapped", changed([&](KeyParts& p) {
         // n, e and d still hold after both swaps. What breaks is qInv, the inverse of q modulo p,
         // which depends on which prime comes first.
         std::swap(p.integers[P], p.integers[Q]);
         std::swap(p.integers[DP], p.integers[DQ]);
       }),
       inconsistent},
  };
}

TEST(RsaKey, EachFaultHasItsRejection) {
  for (const auto& [name, der, rejection] : key_cases()) {
    // Names the row in a failure message; EXPECT then lets the remaining rows run.
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(der), rejection);
  }
}

TEST(RsaKey, RefusesSignatureBufferOfAnotherLength) {
  const auto key = RsaPrivateKey::from_pkcs8_der(bytes_of(test_key(2048).der));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->modulus_length(), 256U);
  // One byte less than the modulus length. The buffer has to match exactly, and the refusal comes
  // back as an error value.
  std::vector<unsigned char> signature(255);
  const auto result = key->sign_sha256(bytes_of("x"), signature);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SignError(SignFailure::BufferLength));
}

}  // namespace
}  // namespace kestrov::crypto
