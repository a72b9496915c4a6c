// Key files: which form a file's bytes hold, and the key read from them. Each reader below knows
// one form; this is the one place that chooses between them, so that a new form of private key
// (an encrypted one, say) is added here and every caller reads it.
#pragma once

#include <expected>

#include "crypto/bytes.hpp"
#include "crypto/errors.hpp"
#include "crypto/rsa_key.hpp"
#include "crypto/rsa_public_key.hpp"

namespace kestrov::crypto {

// The signing key in the bytes of a private key file: today a PKCS#8 DER PrivateKeyInfo, read by
// RsaPrivateKey::from_pkcs8_der with all its checks. Anything else is refused with the rejection
// that reader gives it (InvalidEncoding). Copies nothing of `bytes` outside wiped memory.
std::expected<RsaPrivateKey, KeyRejection> read_private_key_file(ByteView bytes);

// The public key in the bytes of a file in any of these forms:
//  - SubjectPublicKeyInfo, PEM ("-----BEGIN PUBLIC KEY-----") or DER, for rsaEncryption with
//    NULL parameters;
//  - PKCS#1 RSAPublicKey, PEM ("-----BEGIN RSA PUBLIC KEY-----") or DER;
//  - a private key file of a form that read_private_key_file reads, of which the public half is
//    taken and held to the rules of public keys: only the structure of the private key is
//    checked (refused as PrivateKeyRejected), never its private numbers, so a key that signing
//    refuses (3000 bits, exponent 3) still gives the public key that its other forms give. The
//    caller holds such bytes in SecretBytes.
// DER is strict (minimal definite lengths, minimal positive integers, nothing after the
// structure); PEM is exactly one block with a standard Base64 body in lines, with any text before
// and after it (pem.hpp). A PEM block of any other label is refused by its label, undecoded. The
// numbers must keep the rules of rsa_numbers.hpp.
std::expected<RsaPublicKey, PublicKeyRefusal> read_public_key_file(ByteView bytes);

}  // namespace kestrov::crypto
