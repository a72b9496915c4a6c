// Reads arbitrary bytes as a public key file (PEM or DER, SubjectPublicKeyInfo, PKCS#1 or a
// PKCS#8 private key). Every input must give a key or a refusal, never a crash or a leak. An
// accepted key must write a SubjectPublicKeyInfo that reads back to the same key, as DER and as
// PEM, and that OpenSSL's own reading takes for an RSA key of the same size and writes back
// byte for byte.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto_words.hpp"
#include "crypto/key_file.hpp"
#include "openssl_handle.hpp"

namespace {

using kestrov::crypto::bytes_of;
using kestrov::crypto::read_public_key_file;
using kestrov::testing_support::OpensslHandle;

// Whether OpenSSL reads `der` as an RSA key of `bits` bits and encodes it as `der` again.
bool openssl_agrees(const std::string& der, std::size_t bits) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const OpensslHandle<EVP_PKEY, EVP_PKEY_free> key(
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA ||
      EVP_PKEY_get_bits(key.get()) != static_cast<int>(bits)) {
    return false;
  }
  unsigned char* encoded = nullptr;
  const int length = i2d_PUBKEY(key.get(), &encoded);
  const bool same = length > 0 && std::string(reinterpret_cast<const char*>(encoded),
                                              static_cast<std::size_t>(length)) == der;
  OPENSSL_free(encoded);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = read_public_key_file(kestrov::crypto::ByteView(data, size));
  if (!key) {
    (void)kestrov::core::describe(key.error());
    return 0;
  }
  const std::string der = key->spki_der();
  const auto from_der = read_public_key_file(bytes_of(der));
  const auto from_pem = read_public_key_file(bytes_of(key->spki_pem()));
  if (!from_der || *from_der != *key || !from_pem || *from_pem != *key) std::abort();
  if (!openssl_agrees(der, key->modulus_bits())) std::abort();
  return 0;
}
