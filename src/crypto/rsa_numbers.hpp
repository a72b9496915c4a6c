// The rules that the public numbers of every RSA key the tool takes must keep, private and
// public keys alike: judged here once, named by each reader in its own words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bytes.hpp"

namespace kestrov::crypto {

// The RSA key sizes the tool works with, for signing and verifying alike: a modulus of
// MIN_MODULUS_BITS to MAX_MODULUS_BITS significant bits. A PKCS#8 signing key counts its floor
// in whole bytes instead, so that the product of two 1024-bit primes that has 2047 bits signs as
// it always has.
inline constexpr std::size_t MIN_MODULUS_BITS = 2048;
inline constexpr std::size_t MAX_MODULUS_BITS = 4096;

// A public exponent is odd, at least MIN_PUBLIC_EXPONENT and below PUBLIC_EXPONENT_LIMIT, so
// that it fits the 64 bits it is judged in (and the 5 bytes of MAX_PUBLIC_EXPONENT_BYTES).
inline constexpr std::uint64_t MIN_PUBLIC_EXPONENT = 3;
inline constexpr std::uint64_t PUBLIC_EXPONENT_LIMIT = std::uint64_t{1} << 33;
inline constexpr std::size_t MAX_PUBLIC_EXPONENT_BYTES = 5;

enum class ModulusSize { InRange, TooSmall, TooLarge };

// The first exponent rule broken, in this order; Kept when none is.
enum class ExponentRule { Kept, TooLarge, TooSmall, Even };

// Every rule judged on one modulus and exponent, so that each reader can name the first broken
// rule in the order of its own refusals.
struct PublicNumbers {
  ByteView n;                // the modulus without leading zero bytes
  ByteView e;                // the exponent without leading zero bytes
  std::size_t modulus_bits;  // significant bits of n
  ModulusSize modulus_size;  // modulus_bits against the sizes: the rule of public keys
  // The same with the floor counted in the bytes of n (a 2047-bit modulus of 256 bytes is
  // InRange): the rule of PKCS#8 signing keys.
  ModulusSize modulus_bytes_size;
  bool modulus_odd;  // false for an empty (zero) modulus too
  ExponentRule exponent_rule;
  std::uint64_t exponent;  // the value of e; 0 when its rule is TooLarge

  bool kept() const {
    return modulus_odd && modulus_size == ModulusSize::InRange &&
           exponent_rule == ExponentRule::Kept;
  }
};

// Judges big-endian magnitudes `n` and `e` (leading zero bytes ignored) by the rules above. The
// views in the result point into `n` and `e`.
PublicNumbers judge_public_numbers(ByteView n, ByteView e);

}  // namespace kestrov::crypto
