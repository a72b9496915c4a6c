/*
 * Compares the RSA public key with the openssl command line: the PEM, DER and fingerprint it
 * writes, and the signatures it accepts. Keys come from public_half(), which goes through the
 * private key reader, so a fault there shows up here too. The signature table starts from one
 * signature made by openssl and changes the message or the signature in one way per row. The
 * remaining tests verify what the project's own signer produces and probe the size limits of
 * from_numbers() with artificial moduli.
 */
#include "crypto/rsa_public_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/rsa_key.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using testing_keys::made_by;
using testing_keys::quoted;
using testing_keys::read_bytes;
using testing_keys::test_key;

// The public key of a test key, as our strict private key reader gives it (a test that cannot
// read it fails on the exception).
RsaPublicKey public_half(int bits = 2048) {
  return RsaPrivateKey::from_pkcs8_der(bytes_of(test_key(bits).der)).value().public_key();
}

TEST(RsaPublicKey, WritesWhatOpensslWritesAndItsFingerprint) {
  for (const int bits : {2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const auto& key = test_key(bits);
    const RsaPublicKey public_key = public_half(bits);
    EXPECT_EQ(public_key.modulus_bits(), static_cast<std::size_t>(bits));
    EXPECT_EQ(public_key.spki_pem(), read_bytes(key.public_pem));
    const std::string stem = "rsa" + std::to_string(bits);
    // The shell expands "$OUT" to the file the command has to write, and its bytes are what the
    // key's DER is compared with.
    EXPECT_EQ(public_key.spki_der(),
              made_by(stem + ".spki.der", "openssl pkey -pubin -in " + quoted(key.public_pem) +
                                              R"( -outform DER -out "$OUT")"));
    const std::string sum =
        made_by(stem + ".sha256", "openssl pkey -pubin -in " + quoted(key.public_pem) +
                                      R"( -outform DER | sha256sum > "$OUT")");
    // sha256sum prints 64 hex digits followed by a file name, so the rest is cut off. The digest
    // covers the DER form, not the PEM text.
    EXPECT_EQ(public_key.fingerprint(), sum.substr(0, 64));
  }
}

TEST(RsaPublicKey, VerifiesOpensslSignaturesAndRefusesEveryChange) {
  const auto& key = test_key(2048);
  const std::string message = "limits:\n  max: 10";
  const auto message_path = testing_keys::scratch().unique("message");
  // Has to be written before sign_with() runs, since openssl signs this file; it holds exactly the
  // bytes that are verified later.
  testing_keys::write_bytes(message_path, message);
  const auto sign_with = [&](const testing_keys::TestKey& signer, const std::string& name) {
    return made_by(name, "openssl dgst -sha256 -sign " + quoted(signer.pem_path) +
                             " -out \"$OUT\" " + quoted(message_path));
  };
  const std::string signature = sign_with(key, "message.sig");
  // Also a 2048-bit key, so its signature has the right length and must be refused for its value.
  const std::string other_key_signature = sign_with(test_key(2048, 3), "message.other.sig");
  const auto flipped = [](std::string bytes, std::size_t at) {
    // `at` must lie within the string. Flipping a bit changes the byte whatever it was, and the
    // caller's string stays as it is because the parameter is a copy.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const RsaPublicKey public_key = public_half();

  struct Case {
    std::string name;
    std::string message;
    std::string signature;
    SignatureCheck check;
  };
  // Length is judged apart from content: 256 wrong bytes are invalid, while 255 or 257 are
  // wrong_length. That holds even for a zero byte in front, which leaves the signature's value as
  // a number unchanged.
  const std::vector<Case> cases = {
      {"as signed", message, signature, SignatureCheck::valid},
      {"first byte of the message changed", flipped(message, 0), signature,
       SignatureCheck::invalid},
      {"last byte of the message changed", flipped(message, message.size() - 1), signature,
       SignatureCheck::invalid},
      {"line feed added", message + "\n", signature, SignatureCheck::invalid},
      {"first byte of the signature changed", message, flipped(signature, 0),
       SignatureCheck::invalid},
      {"middle byte of the signature changed", message, flipped(signature, 128),
       SignatureCheck::invalid},
      {"last byte of the signature changed", message, flipped(signature, 255),
       SignatureCheck::invalid},
      {"signed by another key", message, other_key_signature, SignatureCheck::invalid},
      {"zero signature", message, std::string(256, '\0'), SignatureCheck::invalid},
      {"signature of all ones (above the modulus)", message, std::string(256, '\xff'),
       SignatureCheck::invalid},
      {"signature one byte short", message, signature.substr(1), SignatureCheck::wrong_length},
      {"zero byte in front of the signature", message, '\0' + signature,
       SignatureCheck::wrong_length},
  };
  // The two length rows are one byte below and one above the right size just if openssl's
  // signature has 256 bytes.
  ASSERT_EQ(signature.size(), 256U);
  for (const auto& [name, signed_message, signature_bytes, check] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(public_key.verify_sha256(bytes_of(signed_message), bytes_of(signature_bytes)), check);
  }
}

TEST(RsaPublicKey, VerifiesWhatThePrivateKeySigns) {
  for (const int bits : {2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const auto key = RsaPrivateKey::from_pkcs8_der(bytes_of(test_key(bits).der));
    ASSERT_TRUE(key);
    // The signer wants a buffer of exactly the modulus length, here 256, 384 or 512 bytes.
    std::vector<unsigned char> signature(key->modulus_length());
    ASSERT_TRUE(key->sign_sha256(bytes_of("limit: 1"), signature));
    EXPECT_EQ(key->public_key().verify_sha256(bytes_of("limit: 1"), signature),
              SignatureCheck::valid);
    // The same signature over a text that differs in one character, so a verifier that accepted
    // everything would fail here.
    EXPECT_EQ(key->public_key().verify_sha256(bytes_of("limit: 2"), signature),
              SignatureCheck::invalid);
  }
}

// A modulus of `bits` significant bits, odd, with ones throughout.
std::string modulus_of_bits(std::size_t bits) {
  // Rounds up to whole bytes, then trims the first one. 2041 bits need (2041 + 7) / 8 = 256 bytes,
  // and 2041 % 8 = 1 leaves a first byte of 01; 2047 leaves 7F, and 2048 keeps FF.
  std::string n((bits + 7) / 8, '\xff');
  if (bits % 8 != 0) n.front() = static_cast<char>((1U << (bits % 8)) - 1);
  return n;
}

struct SizeCase {
  std::size_t bits;
  bool accepted;
};

class FromNumbers : public testing::TestWithParam<SizeCase> {};

// A public key's size is its significant bits, as the refusal names them: 2041 to 2047 bits in
// 256 bytes are as far outside as 2040.
TEST_P(FromNumbers, TakesExactlyTheSizesItNames) {
  const auto [bits, accepted] = GetParam();
  // A number of all ones is not a modulus anyone would generate, yet from_numbers() is expected to
  // take it: here the outcome depends on the size. The exponent 3 is valid and stays the same
  // throughout.
  const auto key = RsaPublicKey::from_numbers(bytes_of(modulus_of_bits(bits)), bytes_of("\x03"));
  if (accepted) {
    ASSERT_TRUE(key) << "refusal " << key.error().index();
    EXPECT_EQ(key->modulus_bits(), bits);
  } else {
    ASSERT_FALSE(key);
    // The refusal names the significant bits, so 2041 must come back as 2041 and not as the 2048
    // of its 256 bytes.
    EXPECT_EQ(key.error(), PublicKeyRefusal(refusal::RsaSizeOutOfRange{bits}));
  }
}

// Both limits are tested from each side: 2047 and 2048, 4096 and 4097. 3071 shows that a size in
// between need not be a whole number of bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, FromNumbers,
                         testing::Values(SizeCase{2040, false}, SizeCase{2041, false},
                                         SizeCase{2047, false}, SizeCase{2048, true},
                                         SizeCase{3071, true}, SizeCase{4096, true},
                                         SizeCase{4097, false}),
                         [](const auto& test) { return "Bits" + std::to_string(test.param.bits); });

}  // namespace
}  // namespace kestrov::crypto
