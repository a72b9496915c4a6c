// Reads arbitrary bytes as a PKCS#8 DER signing key. Every input must give a key or a rejection,
// never a crash or a leak. The structure reader and the full reader must agree on rejections,
// the components must be minimal big-endian integers inside the input, and a key that is
// accepted must sign so that OpenSSL's own reading of the same bytes verifies the signature.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/crypto_words.hpp"
#include "crypto/rsa_key.hpp"
#include "openssl_handle.hpp"

namespace {

using kestrov::crypto::ByteView;
using kestrov::testing_support::OpensslHandle;

bool minimal_and_inside(ByteView part, ByteView whole) {
  if (part.empty() || part.front() == 0) return false;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// OpenSSL's reading of `der`, independent of ours, checks `signature` over `message`.
bool openssl_verifies(ByteView der, ByteView message, ByteView signature) {
  const unsigned char* cursor = der.data();
  const OpensslHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) return false;
  const OpensslHandle<EVP_PKEY, EVP_PKEY_free> key(EVP_PKCS82PKEY(info.get()));
  const OpensslHandle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrov::crypto::read_pkcs8_rsa_key;
  using kestrov::crypto::RsaPrivateKey;
  const ByteView der(data, size);

  const auto components = read_pkcs8_rsa_key(der);
  const auto key = RsaPrivateKey::from_pkcs8_der(der);
  (void)kestrov::core::rejection_word(key ? kestrov::crypto::KeyRejection::UnexpectedError
                                          : key.error());
  if (!components) {
    if (key || key.error() != components.error()) std::abort();
    return 0;
  }
  for (ByteView part : {components->n, components->e, components->d, components->p, components->q,
                        components->dp, components->dq, components->qinv}) {
    if (!minimal_and_inside(part, der)) std::abort();
  }
  if (!key) return 0;

  if (key->modulus_length() != components->n.size()) std::abort();
  const unsigned char message[] = "limit: 1";
  std::vector<unsigned char> signature(key->modulus_length());
  if (!key->sign_sha256(ByteView(message, sizeof message - 1), signature)) std::abort();
  if (!openssl_verifies(der, ByteView(message, sizeof message - 1), signature)) std::abort();
  return 0;
}
