/*
 * Strips leading zero bytes from an RSA modulus and exponent, then judges both against the size,
 * parity and range rules. Nothing is refused here: each verdict goes into the returned struct for
 * the caller to act on. The modulus verdicts are all set before the exponent checks, which can
 * return early.
 */
#include "crypto/rsa_numbers.hpp"

#include "crypto/der.hpp"

namespace kestrov::crypto {
namespace {

ByteView without_leading_zeros(ByteView magnitude) {
  while (!magnitude.empty() && magnitude.front() == 0) magnitude = magnitude.subspan(1);
  return magnitude;
}

// `floor_bits` is what counts against the floor: the significant bits, or all the bits of the
// bytes.
ModulusSize size_of(std::size_t floor_bits, std::size_t bits) {
  if (floor_bits < MIN_MODULUS_BITS) return ModulusSize::TooSmall;
  if (bits > MAX_MODULUS_BITS) return ModulusSize::TooLarge;
  return ModulusSize::InRange;
}

}  // namespace

PublicNumbers judge_public_numbers(ByteView n, ByteView e) {
  PublicNumbers numbers{};
  numbers.n = without_leading_zeros(n);
  numbers.e = without_leading_zeros(e);
  numbers.modulus_bits = der::bit_length(numbers.n);
  numbers.modulus_size = size_of(numbers.modulus_bits, numbers.modulus_bits);
  numbers.modulus_bytes_size = size_of(numbers.n.size() * 8, numbers.modulus_bits);
  numbers.modulus_odd = !numbers.n.empty() && (numbers.n.back() & 1) != 0;

  // Checked before the loop so that no shift drops bits: five bytes hold at most 2^40 - 1.
  if (numbers.e.size() > MAX_PUBLIC_EXPONENT_BYTES) {
    numbers.exponent_rule = ExponentRule::TooLarge;
    return numbers;
  }
  std::uint64_t exponent = 0;
  for (const unsigned char byte : numbers.e) exponent = (exponent << 8) | byte;
  // Five bytes can still be too large: 02 00 00 00 00 is exactly 2^33 and is refused.
  if (exponent >= PUBLIC_EXPONENT_LIMIT) {
    numbers.exponent_rule = ExponentRule::TooLarge;
    return numbers;
  }
  numbers.exponent = exponent;
  if (exponent < MIN_PUBLIC_EXPONENT)
    numbers.exponent_rule = ExponentRule::TooSmall;
  else if (exponent % 2 == 0)
    numbers.exponent_rule = ExponentRule::Even;
  else
    numbers.exponent_rule = ExponentRule::Kept;
  return numbers;
}

}  // namespace kestrov::crypto
