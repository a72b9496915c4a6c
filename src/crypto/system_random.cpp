/*
 * Carries randomness from the kernel to Nettle: seed() fills a Yarrow-256 state, and draw() later
 * hands out bytes from that same state through an untyped pointer.
 */
#include "crypto/system_random.hpp"

#include <string.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace kestrov::crypto {
namespace {

// `context` must be the pointer that context() gives, since the cast back is unchecked.
void draw(void* context, std::size_t length, std::uint8_t* destination) {
  yarrow256_random(static_cast<yarrow256_ctx*>(context), length, destination);
}

}  // namespace

SystemRandom::SystemRandom() { yarrow256_init(&generator_, 0, nullptr); }

SystemRandom::~SystemRandom() { ::explicit_bzero(&generator_, sizeof generator_); }

std::expected<void, RandomSourceFailed> SystemRandom::seed() {
  std::array<std::uint8_t, YARROW256_SEED_FILE_SIZE> seed{};
  // getrandom may return fewer bytes than asked: after 20 of 32, the next call asks for the last
  // 12.
  for (std::size_t filled = 0; filled < seed.size();) {
    const ssize_t got = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before another call can change errno.
      const int error = errno;
      ::explicit_bzero(seed.data(), seed.size());
      return std::unexpected(RandomSourceFailed{os::Errno{error}});
    }
    filled += static_cast<std::size_t>(got);
  }
  yarrow256_seed(&generator_, seed.size(), seed.data());
  ::explicit_bzero(seed.data(), seed.size());
  return {};
}

nettle_random_func* SystemRandom::function() { return draw; }

}  // namespace kestrov::crypto
