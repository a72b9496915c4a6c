/*
 * Checks how key bytes are told apart and read: public keys in several encodings, private keys as
 * plain PKCS#8 DER, and private keys encrypted under a passphrase. The inputs are shared test
 * keys, taken as stored or turned by openssl into another form, and some are then damaged by
 * string edits. Expectations name the exact key or the exact refusal, so a bad input that is
 * refused for the wrong reason also fails. Encrypted keys take two steps: read_encrypted_key
 * parses the container, and unlock_private_key then decrypts it and judges what was inside.
 */
#include "crypto/key_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using testing_keys::made_by;
using testing_keys::quoted;
using testing_keys::read_bytes;
using testing_keys::test_key;
using testing_keys::TestKey;

// The 2048-bit test key's public key run through an openssl command that reads it as "$PUB".
const std::string& public_form(const std::string& name, const std::string& command) {
  // The semicolon is needed: written as a prefix of the command itself, the assignment would come
  // too late, as the shell expands "$PUB" first.
  return made_by(name, "PUB=" + quoted(test_key(2048).public_pem) + "; " + command);
}

std::string spki_der() {
  return public_form("spki.der", R"(openssl pkey -pubin -in "$PUB" -outform DER -out "$OUT")");
}
std::string spki_pem() { return read_bytes(test_key(2048).public_pem); }

constexpr std::string_view PASSPHRASE = "pass phrase";

// The key of `bits` as `openssl pkcs8 -topk8 -v2 aes-256-cbc <options>` encrypts it under
// PASSPHRASE.
const std::string& encrypted(const std::string& name, const std::string& options, int bits = 2048) {
  // PASSPHRASE contains a space, so the pass: argument stands in single quotes; a passphrase used
  // here must not contain a single quote itself. The name has to differ for each form and size, as
  // it does for the 1024-bit key further down.
  return made_by(name, "openssl pkcs8 -topk8 -v2 aes-256-cbc " + options + " -in " +
                           quoted(test_key(bits).pem_path) +
                           " -passout 'pass:" + std::string(PASSPHRASE) + "' -out \"$OUT\"");
}
const std::string& encrypted_der() { return encrypted("key-file-enc.der", "-outform DER"); }
const std::string& encrypted_pem() { return encrypted("key-file-enc.pem", ""); }

// `text` with its line feeds as CR LF.
std::string with_crlf(const std::string& text) {
  std::string result;
  // Both arms are std::string so that the conditional has one type. "a\nb" becomes "a\r\nb"; a CR
  // already in front of a line feed would be kept, giving "\r\r\n".
  for (const char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

// Changes only the first occurrence. A missing `from` fails the test but still returns the text
// unchanged, because a fatal gtest assertion cannot be used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the fixture must hold " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct FormCase {
  std::string name;
  std::string bytes;
};

TEST(ReadPublicKeyFile, ReadsEveryFormOfTheSameKey) {
  // The text around a PEM block may hold UTF-8, and a line that merely mentions BEGIN does not
  // start a block. Lines of 76 characters show that the reader does not depend on the 64 that
  // openssl writes. The PKCS#8 entry is a private key, from which the public half is taken.
  const std::vector<FormCase> cases = {
      {"SubjectPublicKeyInfo PEM", spki_pem()},
      {"SubjectPublicKeyInfo DER", spki_der()},
      {"PKCS#1 PEM",
       public_form("pkcs1.pem", R"(openssl rsa -pubin -in "$PUB" -RSAPublicKey_out -out "$OUT")")},
      {"PKCS#1 DER",
       public_form("pkcs1.der",
                   R"(openssl rsa -pubin -in "$PUB" -RSAPublicKey_out -outform DER -out "$OUT")")},
      {"PKCS#8 DER private key", test_key(2048).der},
      {"PEM with CR LF and white space around", "\n \t" + with_crlf(spki_pem()) + "\r\n\n  "},
      {"PEM with text before and after",
       "# limits signing key, 2026\nfingerprint: sha256:\u00e9\n" + spki_pem() + "-- end\n"},
      {"PEM after a line that mentions BEGIN", "key -----BEGIN here\n" + spki_pem()},
      {"PKCS#1 PEM after a comment",
       "Comment: rotated\n" +
           public_form("pkcs1.pem",
                       R"(openssl rsa -pubin -in "$PUB" -RSAPublicKey_out -out "$OUT")")},
      {"PEM in lines of 76",
       public_form("spki76.pem", R"(openssl pkey -pubin -in "$PUB" -outform DER |
           { echo '-----BEGIN PUBLIC KEY-----'; base64 -w 76; echo '-----END PUBLIC KEY-----'; } > "$OUT")")},
  };
  // The reference comes from the private key reader, so the public reader is not compared with its
  // own output.
  const auto expected = read_private_key_file(bytes_of(test_key(2048).der));
  ASSERT_TRUE(expected) << "the test key must read";
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto key = read_public_key_file(bytes_of(bytes));
    // On failure the index gives the position of the refusal in its variant. The assertion has to
    // be fatal, since the next lines dereference the key.
    ASSERT_TRUE(key) << "refusal " << key.error().index();
    EXPECT_EQ(*key, expected->public_key());
    EXPECT_EQ(key->modulus_bits(), 2048U);
    EXPECT_EQ(key->modulus_length(), 256U);
  }
}

// A refusal is compared with its payload, such as the label, the algorithm name or the bit count,
// and not by its kind alone.
struct RefusalCase {
  std::string name;
  std::string bytes;
  PublicKeyRefusal refusal;
};

TEST(ReadPublicKeyFile, RefusalSaysWhatTheBytesHold) {
  const auto& key = test_key(2048);
  const std::string pem = spki_pem();
  const std::string der = spki_der();
  // Built from a C string, this ends before its zero byte, and so do the replacements below: five
  // bytes are swapped for five, the zero stays in place and no DER length changes. Turning the
  // last identifier byte from 01 into 0a gives 1.2.840.113549.1.1.10, which is RSASSA-PSS, and
  // 0x63 gives the arc 99. Turning 05 into 04 keeps the RSA identifier but makes its parameter an
  // empty OCTET STRING instead of NULL.
  const std::string rsa_oid_tail = "\x0d\x01\x01\x01\x05\x00";  // 1.2.840.113549 .1.1.1, NULL
  // Broken framing, a second block and stray control or non-text bytes all end in NotAKey; a
  // well-formed block of another label is reported by that label. In the case of the PKCS#1 label
  // both the BEGIN and the END line are edited, so the labels agree and only the content is at
  // odds with them. An encrypted key has its own refusal in PEM as in DER, not OtherPemBlock.
  const std::vector<RefusalCase> cases = {
      {"empty", "", refusal::NotAKey{}},
      {"text", "not a key\n", refusal::NotAKey{}},
      {"byte after the DER", der + '\0', refusal::NotAKey{}},
      {"DER cut short", der.substr(0, der.size() - 1), refusal::NotAKey{}},
      {"two PEM blocks", pem + pem, refusal::NotAKey{}},
      {"two PEM blocks with text between", "a\n" + pem + "b\n" + pem + "c\n", refusal::NotAKey{}},
      {"a BEGIN line after the block", pem + "-----BEGIN PUBLIC KEY-----\n", refusal::NotAKey{}},
      {"bytes that are no text before the block", std::string("\x30\x82\n", 3) + pem,
       refusal::NotAKey{}},
      {"control character before the block", "\x1b[31m\n" + pem, refusal::NotAKey{}},
      {"bytes that are no text after the block", pem + "\xff\n", refusal::NotAKey{}},
      {"space inside a PEM line", replaced(pem, "\nMII", "\nM II"), refusal::NotAKey{}},
      {"PEM without its END line", pem.substr(0, pem.find("-----END")), refusal::NotAKey{}},
      {"END line of another label", replaced(pem, "END PUBLIC", "END RSA PUBLIC"),
       refusal::NotAKey{}},
      {"PKCS#1 label on a SubjectPublicKeyInfo",
       replaced(replaced(pem, "BEGIN PUBLIC", "BEGIN RSA PUBLIC"), "END PUBLIC", "END RSA PUBLIC"),
       refusal::NotAKey{}},
      {"private key PEM", read_bytes(key.pem_path), refusal::OtherPemBlock{"PRIVATE KEY"}},
      {"certificate",
       made_by("cert.pem", "openssl req -x509 -key " + quoted(key.pem_path) +
                               R"( -subj /CN=kestrov -days 1 -out "$OUT")"),
       refusal::OtherPemBlock{"CERTIFICATE"}},
      {"EC key",
       made_by(
           "ec.pem",
           R"(openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkey -pubout -out "$OUT")"),
       refusal::NotRsa{"EC"}},
      {"Ed25519 key",
       made_by("ed25519.pem",
               R"(openssl genpkey -algorithm ed25519 | openssl pkey -pubout -out "$OUT")"),
       refusal::NotRsa{"Ed25519"}},
      {"Ed25519 key in DER",
       made_by(
           "ed25519.der",
           R"(openssl genpkey -algorithm ed25519 | openssl pkey -pubout -outform DER -out "$OUT")"),
       refusal::NotRsa{"Ed25519"}},
      {"RSASSA-PSS identifier", replaced(der, rsa_oid_tail, "\x0d\x01\x01\x0a\x05\x00"),
       refusal::NotRsa{"RSASSA-PSS"}},
      {"unknown algorithm", replaced(der, rsa_oid_tail, "\x0d\x01\x01\x63\x05\x00"),
       refusal::NotRsa{"1.2.840.113549.1.1.99"}},
      {"rsaEncryption without NULL", replaced(der, rsa_oid_tail, "\x0d\x01\x01\x01\x04\x00"),
       refusal::NotAKey{}},
      {"1024-bit public key", read_bytes(test_key(1024).public_pem),
       refusal::RsaSizeOutOfRange{1024}},
      // A private key's public half is held to the public rules, as its SPKI would be.
      {"1024-bit private key", test_key(1024).der, refusal::RsaSizeOutOfRange{1024}},
      {"private key PEM after a comment", "# the key\n" + read_bytes(key.pem_path),
       refusal::OtherPemBlock{"PRIVATE KEY"}},
      {"encrypted private key, DER", encrypted_der(), refusal::EncryptedPrivateKey{}},
      {"encrypted private key, PEM", encrypted_pem(), refusal::EncryptedPrivateKey{}},
      {"bare PKCS#1 private key",
       made_by("bare.der", "openssl rsa -in " + quoted(key.pem_path) +
                               R"( -traditional -outform DER -out "$OUT")"),
       refusal::PrivateKeyRejected{KeyRejection::InvalidEncoding}},
  };
  // Inside the loop the binding `refusal` hides the namespace of the same name.
  for (const auto& [name, bytes, refusal] : cases) {
    SCOPED_TRACE(name);
    const auto read = read_public_key_file(bytes_of(bytes));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refusal) << "refusal " << read.error().index();
  }
}

// Signing refuses these keys (primes of 1152 bits, exponent 3); their public half is still the
// public key that their SubjectPublicKeyInfo is.
TEST(ReadPublicKeyFile, TakesThePublicHalfOfAPrivateKeyThatSigningRefuses) {
  // The list holds pointers because an initializer list cannot hold references. 2304 bits make two
  // primes of 1152 bits; the second key has the usual size but exponent 3.
  for (const TestKey* key : {&test_key(2304), &test_key(2048, 3)}) {
    SCOPED_TRACE(key->der_path);
    // Establishes the premise: if the strict reader took the key, the rest would prove nothing
    // about refused ones.
    ASSERT_FALSE(read_private_key_file(bytes_of(key->der)));
    const auto from_private = read_public_key_file(bytes_of(key->der));
    ASSERT_TRUE(from_private) << "refusal " << from_private.error().index();
    EXPECT_EQ(from_private, read_public_key_file(bytes_of(read_bytes(key->public_pem))));
  }
}

TEST(ReadPrivateKeyFile, ReadsPkcs8DerAndNothingElse) {
  const auto& key = test_key(2048);
  const auto read = read_private_key_file(bytes_of(key.der));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->public_key(), read_public_key_file(bytes_of(read_bytes(key.public_pem))));
  // PEM and encrypted input get the same InvalidEncoding here, so this reader's error does not
  // tell a caller that a passphrase is needed; private_key_form does.
  const auto pem = read_private_key_file(bytes_of(read_bytes(key.pem_path)));
  ASSERT_FALSE(pem);
  EXPECT_EQ(pem.error(), KeyRejection::InvalidEncoding);
  const auto encrypted_key = read_private_key_file(bytes_of(encrypted_der()));
  ASSERT_FALSE(encrypted_key);
  EXPECT_EQ(encrypted_key.error(), KeyRejection::InvalidEncoding);
}

struct FormCaseOfPrivateKey {
  std::string name;
  std::string bytes;
  PrivateKeyForm form;
};

// Told apart by structure alone: a SubjectPublicKeyInfo also begins with a SEQUENCE, but its
// algorithm is followed by a BIT STRING; an encrypted key cut short is still one.
TEST(PrivateKeyForm, IsToldByTheStructure) {
  const std::string& der = encrypted_der();
  // Pkcs8Der is also the answer for whatever is not recognised as encrypted, even empty input or a
  // public key, so it does not promise that the bytes will read. The cut at 30 bytes still shows
  // the BIT STRING: the outer header takes 4 bytes and the RSA algorithm 15, so it begins at
  // offset 19. The cut at 12 bytes ends inside the encryption algorithm's identifier.
  const std::vector<FormCaseOfPrivateKey> cases = {
      {"PrivateKeyInfo", test_key(2048).der, PrivateKeyForm::Pkcs8Der},
      {"private key PEM", read_bytes(test_key(2048).pem_path), PrivateKeyForm::Pkcs8Der},
      {"SubjectPublicKeyInfo DER", spki_der(), PrivateKeyForm::Pkcs8Der},
      {"SubjectPublicKeyInfo DER cut short", spki_der().substr(0, 30), PrivateKeyForm::Pkcs8Der},
      {"empty", "", PrivateKeyForm::Pkcs8Der},
      {"encrypted DER", der, PrivateKeyForm::Encrypted},
      {"encrypted PEM", encrypted_pem(), PrivateKeyForm::Encrypted},
      {"encrypted DER cut short", der.substr(0, 40), PrivateKeyForm::Encrypted},
      {"encrypted DER cut in its algorithm", der.substr(0, 12), PrivateKeyForm::Encrypted},
  };
  for (const auto& [name, bytes, form] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(private_key_form(bytes_of(bytes)), form);
  }
}

TEST(UnlockPrivateKey, GivesTheKeyAndItsPrivateKeyInfo) {
  const auto key = read_encrypted_key(bytes_of(encrypted_der()));
  ASSERT_TRUE(key);
  const auto unlocked = unlock_private_key(*key, bytes_of(PASSPHRASE));
  ASSERT_TRUE(unlocked);
  // Decryption must give back the original DER byte for byte. Compared inside EXPECT_TRUE, a
  // mismatch prints the expression and not the private key.
  EXPECT_TRUE(text_of(unlocked->private_key_info.view()) == test_key(2048).der);
  EXPECT_EQ(unlocked->key.public_key(),
            read_public_key_file(bytes_of(read_bytes(test_key(2048).public_pem))));

  // Differs from PASSPHRASE only in the case of its last letter. The same parsed key is used
  // again, so unlocking it once does not use it up.
  const auto wrong = unlock_private_key(*key, bytes_of("pass phrasE"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            UnlockError(EncryptedKeyError{EncryptedKeyProblem::WrongPassphrase, {}, {}}));
}

// With the right passphrase a key is judged by the strict reader, in its words.
TEST(UnlockPrivateKey, HoldsTheDecryptedKeyToTheStrictReader) {
  const auto key =
      read_encrypted_key(bytes_of(encrypted("key-file-enc1024.der", "-outform DER", 1024)));
  ASSERT_TRUE(key);
  const auto unlocked = unlock_private_key(*key, bytes_of(PASSPHRASE));
  ASSERT_FALSE(unlocked);
  // The error is the private reader's KeyRejection, not an EncryptedKeyError: the passphrase was
  // right and the key inside is too small. The public reader reports the same size as
  // RsaSizeOutOfRange{1024}.
  EXPECT_EQ(unlocked.error(), UnlockError(KeyRejection::TooSmall));
}

}  // namespace
}  // namespace kestrov::crypto
