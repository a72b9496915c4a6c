// Which form a key file holds is told by its first bytes, so that a refusal can say what the
// bytes hold rather than list every way they failed:
//  - text holding a line "-----BEGIN <label>-----", after any text: PEM. "PUBLIC KEY" holds a
//    SubjectPublicKeyInfo, "RSA PUBLIC KEY" a PKCS#1 RSAPublicKey; any other label is refused by
//    name before its body is decoded, so a private key's PEM is never decoded here;
//  - a DER SEQUENCE beginning with a SEQUENCE: SubjectPublicKeyInfo;
//  - a DER SEQUENCE of exactly two INTEGERs: RSAPublicKey ::= SEQUENCE { n, e };
//  - any other DER SEQUENCE beginning with an INTEGER: a private key, whose rejection word then
//    says what is wrong with its structure, and whose public half is judged as a public key.
// Everything else is not a key.
#include "crypto/key_file.hpp"

#include <optional>
#include <string>

#include "crypto/der.hpp"
#include "crypto/pem.hpp"

namespace kestrov::crypto {
namespace {

using Refused = std::unexpected<PublicKeyRefusal>;

// The forms of private key file. A new form is an enumerator, the rule in private_key_form()
// that tells it from the others by its structure, and its reader in read_private_key_file(); a
// form whose public half needs a secret to reach says so in read_public_key_file().
enum class PrivateKeyForm {
  // PrivateKeyInfo, and whatever no other form claims, so that its refusal is the strict reader's.
  Pkcs8Der,
};

PrivateKeyForm private_key_form(ByteView /*bytes*/) { return PrivateKeyForm::Pkcs8Der; }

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

std::expected<RsaPrivateKey, KeyRejection> read_private_key_file(ByteView bytes) {
  switch (private_key_form(bytes)) {
    case PrivateKeyForm::Pkcs8Der: return RsaPrivateKey::from_pkcs8_der(bytes);
  }
  return std::unexpected(KeyRejection::UnexpectedError);
}

std::expected<RsaPublicKey, PublicKeyRefusal> read_public_key_file(ByteView bytes) {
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
