// The random numbers that signing (blinding) and key generation draw: Nettle's Yarrow-256
// generator, seeded once from the kernel's random source. Internal to crypto/.
#pragma once

#include <nettle/yarrow.h>

#include <expected>
#include <nettle/nettle-types.h>

#include "crypto/errors.hpp"

namespace kestrov::crypto {

class SystemRandom {
 public:
  // An unseeded generator; seed() must succeed before it is used.
  SystemRandom();
  SystemRandom(const SystemRandom&) = delete;
  SystemRandom& operator=(const SystemRandom&) = delete;
  // Wipes the generator's state.
  ~SystemRandom();

  // Seeds the generator with 32 bytes from getrandom(), waiting for the kernel's pool to be
  // ready if it is not yet.
  std::expected<void, RandomSourceFailed> seed();

  // The context and function to hand to Nettle, which draws from them as it needs.
  void* context() { return &generator_; }
  static nettle_random_func* function();

 private:
  yarrow256_ctx generator_;
};

}  // namespace kestrov::crypto
