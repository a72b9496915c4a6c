// Reads arbitrary bytes as an encrypted key file and, when they pass, decrypts them with a fixed
// passphrase. Every input must give a key or a refusal, never a crash, a leak or a hang. What
// is read must keep the reader's promises (the limits, and an identifier for every algorithm
// refused), must be taken for an encrypted key by is_encrypted_key_file, and a key that
// decrypts must decrypt to the same bytes under OpenSSL. The iteration count is capped far
// below the tool's limit here, so that each input runs in a moment.
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "crypto/encrypted_key.hpp"
#include "crypto/pem.hpp"
#include "crypto/rsa_key.hpp"
#include "openssl_handle.hpp"

namespace {

using kestrov::crypto::ByteView;
using kestrov::crypto::EncryptedKeyProblem;
using kestrov::testing_support::OpensslHandle;

// The passphrase of the seeds in fuzz/corpus/encrypted_key.
constexpr char PASSPHRASE[] = "kestrov-fuzz";
constexpr std::uint32_t FUZZ_MAX_ITERATIONS = 4096;

bool names_an_algorithm(EncryptedKeyProblem problem) {
  return problem == EncryptedKeyProblem::UnsupportedScheme ||
         problem == EncryptedKeyProblem::UnsupportedKeyDerivation ||
         problem == EncryptedKeyProblem::UnsupportedPrf ||
         problem == EncryptedKeyProblem::UnsupportedCipher;
}

// The PrivateKeyInfo DER that OpenSSL decrypts from the EncryptedPrivateKeyInfo `der`, as it
// encodes it again; nullopt when OpenSSL refuses.
std::optional<std::string> openssl_decrypts(ByteView der) {
  const unsigned char* cursor = der.data();
  const OpensslHandle<X509_SIG, X509_SIG_free> sealed(
      d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sealed) return std::nullopt;
  const OpensslHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      PKCS8_decrypt(sealed.get(), PASSPHRASE, sizeof PASSPHRASE - 1));
  if (!info) return std::nullopt;
  unsigned char* encoded = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &encoded);
  if (length <= 0) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  OPENSSL_clear_free(encoded, static_cast<std::size_t>(length));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace crypto = kestrov::crypto;
  const ByteView file(data, size);

  const bool encrypted = crypto::is_encrypted_key_file(file);
  const auto key = crypto::read_encrypted_key(file);
  if (!key) {
    if (names_an_algorithm(key.error().problem) == key.error().oid.empty()) std::abort();
    return 0;
  }
  if (!encrypted) std::abort();
  if (key->iterations == 0 || key->iterations > crypto::MAX_PBKDF2_ITERATIONS ||
      key->salt.size() < crypto::MIN_SALT_LENGTH || key->salt.size() > crypto::MAX_SALT_LENGTH ||
      key->ciphertext.empty() || key->ciphertext.size() % key->iv.size() != 0) {
    std::abort();
  }
  if (key->iterations > FUZZ_MAX_ITERATIONS) return 0;

  const auto plain = crypto::decrypt_private_key(*key, crypto::bytes_of(PASSPHRASE));
  if (!plain) {
    if (plain.error().problem != EncryptedKeyProblem::WrongPassphrase) std::abort();
    return 0;
  }
  if (plain->size() >= key->ciphertext.size()) std::abort();  // the padding is gone
  const auto rsa = crypto::RsaPrivateKey::from_pkcs8_der(plain->view());

  // OpenSSL, reading the same bytes, finds the same key. Compared where our strict reader takes
  // the key: that is DER in the one form OpenSSL writes back.
  const auto pem_der = crypto::pem::label_of(file)
                           ? crypto::pem::decode(file, crypto::ENCRYPTED_PRIVATE_KEY_LABEL)
                           : std::optional<std::string>(std::string(crypto::text_of(file)));
  if (!pem_der) std::abort();
  // Damaged ciphertext still ends in valid padding about once in 256 tries; the bytes it gives
  // are no key, and OpenSSL, which reads the key inside before it answers, refuses them. Only a
  // key we take must be one OpenSSL takes too.
  const auto theirs = openssl_decrypts(crypto::bytes_of(*pem_der));
  if (!rsa) return 0;
  if (!theirs) std::abort();
  if (!std::ranges::equal(crypto::bytes_of(*theirs), plain->view())) std::abort();
  return 0;
}
