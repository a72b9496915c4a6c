// Nettle's RSA key structures, owned: initialised on construction, cleared on destruction, with
// GMP's wiping memory in place before their numbers are made, so clearing a private key wipes
// its numbers. Internal to crypto/.
#pragma once

#include <nettle/rsa.h>

#include "crypto/mpz.hpp"

namespace kestrov::crypto {

template <class Key, void (*init)(Key*), void (*clear)(Key*)>
struct NettleKey {
  Key key;

  NettleKey() {
    use_wiping_gmp_memory();
    init(&key);
  }
  NettleKey(const NettleKey&) = delete;
  NettleKey& operator=(const NettleKey&) = delete;
  ~NettleKey() { clear(&key); }
};

using NettleRsaPublicKey = NettleKey<rsa_public_key, rsa_public_key_init, rsa_public_key_clear>;
using NettleRsaPrivateKey = NettleKey<rsa_private_key, rsa_private_key_init, rsa_private_key_clear>;

}  // namespace kestrov::crypto
