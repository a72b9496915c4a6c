// Which form a key file holds is told by its first bytes, so that a refusal can say what the
// bytes hold rather than list every way they failed:
//  - text holding a line "-----BEGIN <label>-----", after any text: PEM. "PUBLIC KEY" holds a
//    SubjectPublicKeyInfo, "RSA PUBLIC KEY" a PKCS#1 RSAPublicKey; any other label is refused by
//    name before its body is decoded, so a private key's PEM is never decoded here;
//  - a private key file of the Encrypted form (private_key_form): an encrypted private key, never
//    decrypted here;
//  - a DER SEQUENCE beginning with a SEQUENCE: SubjectPublicKeyInfo;
//  - a DER SEQUENCE of exactly two INTEGERs: RSAPublicKey ::= SEQUENCE { n, e };
//  - any other DER SEQUENCE beginning with an INTEGER: a private key, whose rejection word then
//    says what is wrong with its structure, and whose public half is judged as a public key.
// Everything else is not a key.
#include "crypto/key_file.hpp"

#include <optional>
#include <string>
#include <utility>

#include "crypto/der.hpp"
#include "crypto/pem.hpp"

namespace kestrov::crypto {
namespace {

using Refused = std::unexpected<PublicKeyRefusal>;

// The header of a DER element: how many bytes it takes, and the contents length it states.
struct Header {
  std::size_t size;
  std::size_t length;
};

// The header of the element at `at`, read alone: a length that runs past the bytes is taken as
// written, so that a file cut short still shows its first elements. nullopt when the header
// itself is cut short or is no definite length of at most four bytes.
std::optional<Header> header_at(ByteView bytes, std::size_t at) {
  if (bytes.size() < at + 2) return std::nullopt;
  const unsigned char first = bytes[at + 1];
  if (first < 0x80) return Header{2, first};
  const std::size_t count = first & 0x7F;
  if (count == 0 || count > 4 || bytes.size() < at + 2 + count) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[at + 2 + i];
  return Header{2 + count, length};
}

// Whether the first element inside the outer SEQUENCE is followed by a BIT STRING, as the
// algorithm of a SubjectPublicKeyInfo is by its key; an encrypted key has an OCTET STRING there.
bool algorithm_followed_by_bit_string(ByteView der) {
  const auto outer = header_at(der, 0);
  if (!outer) return false;
  const auto algorithm = header_at(der, outer->size);
  if (!algorithm) return false;
  const std::size_t after = outer->size + algorithm->size + algorithm->length;
  return after < der.size() && der[after] == der::TAG_BIT_STRING;
}

// The public half of a private key file, judged as any public key is: only the modulus and the
// exponent are used, so what a signing key must keep besides (its primes, its exponent's higher
// floor) is no reason to refuse it here. Its structure must still be the form's.
std::expected<RsaPublicKey, PublicKeyRefusal> public_half(ByteView bytes) {
  switch (private_key_form(bytes)) {
    case PrivateKeyForm::Pkcs8Der: {
      const auto components = read_pkcs8_rsa_key(bytes);
      if (!components) return Refused(refusal::PrivateKeyRejected{components.error()});
      return RsaPublicKey::from_numbers(components->n, components->e);
    }
    case PrivateKeyForm::Encrypted: return Refused(refusal::EncryptedPrivateKey{});
  }
  return Refused(refusal::PrivateKeyRejected{KeyRejection::UnexpectedError});
}

enum class DerForm { SubjectPublicKeyInfo, RsaPublicKey, PrivateKey, None };

DerForm der_form(ByteView der) {
  der::Reader file(der);
  const auto outer = file.read(der::TAG_SEQUENCE);
  if (!outer) return DerForm::None;
  der::Reader fields(*outer);
  if (fields.next_is(der::TAG_SEQUENCE)) return DerForm::SubjectPublicKeyInfo;
  if (!fields.next_is(der::TAG_INTEGER)) return DerForm::None;
  if (fields.read(der::TAG_INTEGER) && fields.read(der::TAG_INTEGER) && fields.at_end()) {
    return DerForm::RsaPublicKey;
  }
  return DerForm::PrivateKey;
}

}  // namespace

PrivateKeyForm private_key_form(ByteView bytes) {
  if (is_encrypted_key_file(bytes) && !algorithm_followed_by_bit_string(bytes))
    return PrivateKeyForm::Encrypted;
  return PrivateKeyForm::Pkcs8Der;
}

std::expected<RsaPrivateKey, KeyRejection> read_private_key_file(ByteView bytes) {
  switch (private_key_form(bytes)) {
    case PrivateKeyForm::Pkcs8Der: return RsaPrivateKey::from_pkcs8_der(bytes);
    // As the strict reader has always refused it: it cannot be read without its passphrase.
    case PrivateKeyForm::Encrypted: return std::unexpected(KeyRejection::InvalidEncoding);
  }
  return std::unexpected(KeyRejection::UnexpectedError);
}

std::expected<UnlockedKey, UnlockError> unlock_private_key(const EncryptedKey& key,
                                                           ByteView passphrase) {
  auto plain = decrypt_private_key(key, passphrase);
  if (!plain) return std::unexpected(plain.error());
  auto private_key = RsaPrivateKey::from_pkcs8_der(plain->view());
  if (!private_key) return std::unexpected(private_key.error());
  return UnlockedKey{std::move(*private_key), std::move(*plain)};
}

std::expected<RsaPublicKey, PublicKeyRefusal> read_public_key_file(ByteView bytes) {
  if (private_key_form(bytes) == PrivateKeyForm::Encrypted)
    return Refused(refusal::EncryptedPrivateKey{});
  if (const auto label = pem::label_of(bytes)) {
    if (*label != SPKI_PEM_LABEL && *label != PKCS1_PEM_LABEL)
      return Refused(refusal::OtherPemBlock{*label});
    const auto der = pem::decode(bytes, *label);
    if (!der) return Refused(refusal::NotAKey{});
    return *label == SPKI_PEM_LABEL ? RsaPublicKey::from_spki_der(bytes_of(*der))
                                    : RsaPublicKey::from_pkcs1_der(bytes_of(*der));
  }
  switch (der_form(bytes)) {
    case DerForm::SubjectPublicKeyInfo: return RsaPublicKey::from_spki_der(bytes);
    case DerForm::RsaPublicKey: return RsaPublicKey::from_pkcs1_der(bytes);
    case DerForm::PrivateKey: return public_half(bytes);
    case DerForm::None: break;
  }
  return Refused(refusal::NotAKey{});
}

}  // namespace kestrov::crypto
