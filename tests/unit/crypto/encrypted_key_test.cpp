#include "crypto/encrypted_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "crypto/rsa_key.hpp"
#include "der_builder.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {

void PrintTo(const EncryptedKeyError& error, std::ostream* out) {
  *out << "{problem " << static_cast<int>(error.problem) << ", algorithm "
       << static_cast<int>(error.algorithm) << ", oid \"" << error.oid << "\"}";
}

namespace {

using namespace std::string_literals;
using Problem = EncryptedKeyProblem;
using testing_keys::command_output;
using testing_keys::made_by;
using testing_keys::quoted;
using testing_keys::read_bytes;
using testing_keys::scratch;
using testing_keys::shell;
using testing_keys::test_key;
using testing_keys::write_bytes;
using testing_support::tlv;

// A space and a non-ASCII letter: openssl derives from the bytes as they were typed (UTF-8),
// and so must we.
constexpr std::string_view PASSPHRASE = "correct horse \xC3\xBC";
constexpr std::string_view OTHER_PASSPHRASE = "correct horse u";

// A P-256 key (PKCS#8 PEM), made once per test process: most cases need a key, not an RSA one,
// and this one is made in a moment where an RSA key takes a second.
const std::filesystem::path& small_key_pem() {
  static const std::filesystem::path path = [] {
    const auto made = scratch().path() / "p256.pem";
    if (!shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
               quoted(made))) {
      ADD_FAILURE() << "openssl could not make a P-256 key";
    }
    return made;
  }();
  return path;
}

// The same key as PKCS#8 DER, unencrypted, as openssl writes it.
const std::string& small_key_der() {
  return made_by("p256.der", "openssl pkcs8 -topk8 -nocrypt -in " + quoted(small_key_pem()) +
                                 " -outform DER -out \"$OUT\"");
}

// The key in `pem` as `openssl pkcs8 -topk8 <options>` encrypts it under PASSPHRASE, made once
// per test process for each name. The legacy provider is loaded for the old schemes.
const std::string& openssl_encrypted(const std::string& name, const std::string& options,
                                     const std::filesystem::path& pem = small_key_pem()) {
  return made_by(name, "openssl pkcs8 -topk8 -provider legacy -provider default " + options +
                           " -in " + quoted(pem) + " -passout 'pass:" + std::string(PASSPHRASE) +
                           "' -out \"$OUT\"");
}

// The key that most cases start from: the small key in openssl's default PBES2
// (PBKDF2-HMAC-SHA256, 8-byte salt, 2048 iterations, AES-256-CBC), in DER.
const std::string& openssl_default_key() {
  return openssl_encrypted("p256_default.der", "-v2 aes-256-cbc -outform DER");
}

std::string as_string(ByteView bytes) { return std::string(text_of(bytes)); }

// ---- Signing keys that openssl encrypted with each scheme we read ---------------------------

struct Readable {
  const char* name;
  std::string options;
  Pbkdf2Prf prf;
  KeyCipher cipher;
  std::uint32_t iterations;
};

void PrintTo(const Readable& c, std::ostream* out) { *out << c.name; }

class OpensslEncryptedKey : public testing::TestWithParam<Readable> {};

TEST_P(OpensslEncryptedKey, DecryptsToOpensslsPlainDer) {
  const Readable& c = GetParam();
  const std::string& file = openssl_encrypted(c.name, c.options, test_key(2048).pem_path);
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(is_encrypted_key_file(bytes_of(file)));

  const auto key = read_encrypted_key(bytes_of(file));
  ASSERT_TRUE(key) << testing::PrintToString(key.error());
  EXPECT_EQ(key->prf, c.prf);
  EXPECT_EQ(key->cipher, c.cipher);
  EXPECT_EQ(key->iterations, c.iterations);
  EXPECT_EQ(key->salt.size(), 8U);

  const auto plain = decrypt_private_key(*key, bytes_of(PASSPHRASE));
  ASSERT_TRUE(plain) << testing::PrintToString(plain.error());
  EXPECT_TRUE(text_of(plain->view()) == test_key(2048).der) << "not openssl's unencrypted DER";
  EXPECT_TRUE(RsaPrivateKey::from_pkcs8_der(plain->view()));

  const auto wrong = decrypt_private_key(*key, bytes_of(OTHER_PASSPHRASE));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().problem, Problem::WrongPassphrase);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, OpensslEncryptedKey,
    testing::Values(Readable{"aes256_sha256_der", "-v2 aes-256-cbc -outform DER",
                             Pbkdf2Prf::HmacSha256, KeyCipher::Aes256Cbc, 2048},
                    Readable{"aes256_sha256_pem", "-v2 aes-256-cbc", Pbkdf2Prf::HmacSha256,
                             KeyCipher::Aes256Cbc, 2048},
                    // openssl leaves the default pseudo-random function out.
                    Readable{"aes256_sha1", "-v2 aes-256-cbc -v2prf hmacWithSHA1 -outform DER",
                             Pbkdf2Prf::HmacSha1, KeyCipher::Aes256Cbc, 2048},
                    Readable{"aes256_sha512", "-v2 aes-256-cbc -v2prf hmacWithSHA512 -outform DER",
                             Pbkdf2Prf::HmacSha512, KeyCipher::Aes256Cbc, 2048},
                    Readable{"aes128_sha256", "-v2 aes-128-cbc -outform DER", Pbkdf2Prf::HmacSha256,
                             KeyCipher::Aes128Cbc, 2048},
                    Readable{"aes192_sha256", "-v2 aes-192-cbc -outform DER", Pbkdf2Prf::HmacSha256,
                             KeyCipher::Aes192Cbc, 2048},
                    Readable{"aes128_sha512_iter1",
                             "-v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 1 -outform DER",
                             Pbkdf2Prf::HmacSha512, KeyCipher::Aes128Cbc, 1},
                    Readable{"aes192_sha1_iter3000_pem",
                             "-v2 aes-192-cbc -v2prf hmacWithSHA1 -iter 3000", Pbkdf2Prf::HmacSha1,
                             KeyCipher::Aes192Cbc, 3000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A key decrypted with the right passphrase is judged by the strict key reader in its own
// words, not called a wrong passphrase.
TEST(DecryptPrivateKey, LeavesTheKeyItselfToTheKeyReader) {
  const auto key = read_encrypted_key(bytes_of(openssl_default_key()));
  ASSERT_TRUE(key);
  const auto plain = decrypt_private_key(*key, bytes_of(PASSPHRASE));
  ASSERT_TRUE(plain);
  const auto rsa = RsaPrivateKey::from_pkcs8_der(plain->view());
  ASSERT_FALSE(rsa);
  EXPECT_EQ(rsa.error(), KeyRejection::WrongAlgorithm);
}

// ---- Schemes refused before any passphrase is asked for -------------------------------------

struct RefusedScheme {
  const char* name;
  std::string options;
  EncryptedKeyError expected;
};

void PrintTo(const RefusedScheme& c, std::ostream* out) { *out << c.name; }

class RefusedSchemeKey : public testing::TestWithParam<RefusedScheme> {};

TEST_P(RefusedSchemeKey, IsRefusedByName) {
  const RefusedScheme& c = GetParam();
  const std::string& file = openssl_encrypted(c.name, c.options + " -outform DER");
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(is_encrypted_key_file(bytes_of(file)));
  const auto key = read_encrypted_key(bytes_of(file));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), c.expected);
}

using Algorithm = RefusedAlgorithm;

INSTANTIATE_TEST_SUITE_P(
    Schemes, RefusedSchemeKey,
    testing::Values(
        RefusedScheme{
            "pbes1_md5_des",
            "-v1 PBE-MD5-DES",
            {Problem::UnsupportedScheme, Algorithm::PbeWithMd5AndDesCbc, "1.2.840.113549.1.5.3"}},
        RefusedScheme{
            "pbes1_sha1_des",
            "-v1 PBE-SHA1-DES",
            {Problem::UnsupportedScheme, Algorithm::PbeWithSha1AndDesCbc, "1.2.840.113549.1.5.10"}},
        RefusedScheme{
            "pbes1_sha1_rc2",
            "-v1 PBE-SHA1-RC2-64",
            {Problem::UnsupportedScheme, Algorithm::PbeWithSha1AndRc2Cbc, "1.2.840.113549.1.5.11"}},
        RefusedScheme{"pkcs12_sha1_3des",
                      "-v1 PBE-SHA1-3DES",
                      {Problem::UnsupportedScheme, Algorithm::PbeWithSha1And3KeyTripleDesCbc,
                       "1.2.840.113549.1.12.1.3"}},
        RefusedScheme{"pkcs12_sha1_2des",
                      "-v1 PBE-SHA1-2DES",
                      {Problem::UnsupportedScheme, Algorithm::PbeWithSha1And2KeyTripleDesCbc,
                       "1.2.840.113549.1.12.1.4"}},
        RefusedScheme{"pkcs12_sha1_rc4",
                      "-v1 PBE-SHA1-RC4-128",
                      {Problem::UnsupportedScheme, Algorithm::PbeWithSha1And128BitRc4,
                       "1.2.840.113549.1.12.1.1"}},
        RefusedScheme{"pbes2_des3",
                      "-v2 des3",
                      {Problem::UnsupportedCipher, Algorithm::DesEde3Cbc, "1.2.840.113549.3.7"}},
        RefusedScheme{"pbes2_des",
                      "-v2 des-cbc",
                      {Problem::UnsupportedCipher, Algorithm::DesCbc, "1.3.14.3.2.7"}},
        RefusedScheme{"pbes2_rc2",
                      "-v2 rc2-cbc",
                      {Problem::UnsupportedCipher, Algorithm::Rc2Cbc, "1.2.840.113549.3.2"}},
        RefusedScheme{
            "pbes2_camellia",
            "-v2 camellia-256-cbc",
            {Problem::UnsupportedCipher, Algorithm::Unnamed, "1.2.392.200011.61.1.1.1.4"}},
        RefusedScheme{"pbes2_aes256_ofb",
                      "-v2 aes-256-ofb",
                      {Problem::UnsupportedCipher, Algorithm::Unnamed, "2.16.840.1.101.3.4.1.43"}},
        RefusedScheme{
            "pbes2_scrypt",
            "-scrypt",
            {Problem::UnsupportedKeyDerivation, Algorithm::Scrypt, "1.3.6.1.4.1.11591.4.11"}},
        RefusedScheme{"pbes2_sha384",
                      "-v2 aes-256-cbc -v2prf hmacWithSHA384",
                      {Problem::UnsupportedPrf, Algorithm::Unnamed, "1.2.840.113549.2.10"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Damaged files ------------------------------------------------------------------------

constexpr unsigned char SEQUENCE = 0x30, INTEGER = 0x02, OCTETS = 0x04, OID = 0x06;
const std::string PBES2_OID = tlv(OID, "\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0D");
const std::string PBKDF2_OID = tlv(OID, "\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0C");
const std::string HMAC_SHA256_OID = tlv(OID, "\x2A\x86\x48\x86\xF7\x0D\x02\x09");
const std::string AES256_CBC_OID = tlv(OID, "\x60\x86\x48\x01\x65\x03\x04\x01\x2A");
const std::string NULL_PARAMETERS = "\x05\x00"s;

std::string integer(std::uint64_t value) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value > 0);
  if ((static_cast<unsigned char>(bytes[0]) & 0x80) != 0) bytes.insert(0, 1, '\0');
  return tlv(INTEGER, bytes);
}

// The elements of openssl's default encrypted key, each encoded, put together by encode(), so
// that each case differs from openssl's file in one known way.
struct Pieces {
  std::string scheme = PBES2_OID;
  std::string derivation = PBKDF2_OID;
  std::string salt;
  std::string iterations = integer(2048);
  std::string key_length;  // absent, as openssl writes it for AES
  std::string prf = tlv(SEQUENCE, HMAC_SHA256_OID + NULL_PARAMETERS);
  std::string cipher = AES256_CBC_OID;
  std::string iv;
  std::string encrypted;  // the contents of the OCTET STRING
  std::string after;      // after the whole key

  std::string encode() const {
    const std::string pbkdf2 =
        tlv(SEQUENCE, derivation + tlv(SEQUENCE, salt + iterations + key_length + prf));
    const std::string encryption = tlv(SEQUENCE, cipher + iv);
    return tlv(SEQUENCE, tlv(SEQUENCE, scheme + tlv(SEQUENCE, pbkdf2 + encryption)) +
                             tlv(OCTETS, encrypted)) +
           after;
  }
};

Pieces openssl_default_pieces() {
  const auto key = read_encrypted_key(bytes_of(openssl_default_key()));
  if (!key) return {};
  Pieces pieces;
  pieces.salt = tlv(OCTETS, as_string(key->salt));
  pieces.iv = tlv(OCTETS, as_string(key->iv));
  pieces.encrypted = as_string(key->ciphertext);
  return pieces;
}

TEST(EncryptedKeyPieces, PutTogetherAreOpensslsFile) {
  EXPECT_TRUE(openssl_default_pieces().encode() == openssl_default_key());
}

// Flips the low bit of byte `index` of `bytes` (of an element, counted from its tag).
void flip(std::string& bytes, std::size_t index) {
  bytes[index] = static_cast<char>(bytes[index] ^ 1);
}

// Which step refuses a damaged key: reading it, or decrypting it with the right passphrase;
// or neither, for a variation that is allowed.
enum class Stage { Read, Decrypt, Accepted };

struct Damage {
  const char* name;
  std::function<void(Pieces&)> change;
  Stage stage;
  Problem problem;
};

void PrintTo(const Damage& c, std::ostream* out) { *out << c.name; }

class DamagedKey : public testing::TestWithParam<Damage> {};

TEST_P(DamagedKey, IsRefusedAtItsStep) {
  const Damage& c = GetParam();
  Pieces pieces = openssl_default_pieces();
  c.change(pieces);
  const std::string file = pieces.encode();

  const auto key = read_encrypted_key(bytes_of(file));
  if (c.stage == Stage::Read) {
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), (EncryptedKeyError{c.problem, RefusedAlgorithm::Unnamed, ""}));
    return;
  }
  ASSERT_TRUE(key) << testing::PrintToString(key.error());
  const auto plain = decrypt_private_key(*key, bytes_of(PASSPHRASE));
  if (c.stage == Stage::Decrypt) {
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().problem, c.problem);
    return;
  }
  ASSERT_TRUE(plain) << testing::PrintToString(plain.error());
  EXPECT_TRUE(text_of(plain->view()) == small_key_der());
}

// The encrypted part without its last `count` bytes.
std::function<void(Pieces&)> drop_encrypted(std::size_t count) {
  return [count](Pieces& p) { p.encrypted.resize(p.encrypted.size() - count); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedKey,
    testing::Values(
        // Limits, judged before anything is derived.
        Damage{"iterations_0", [](Pieces& p) { p.iterations = integer(0); }, Stage::Read,
               Problem::ZeroIterations},
        Damage{"iterations_above_limit",
               [](Pieces& p) { p.iterations = integer(MAX_PBKDF2_ITERATIONS + 1); }, Stage::Read,
               Problem::TooManyIterations},
        Damage{"iterations_beyond_64_bits",
               [](Pieces& p) { p.iterations = tlv(INTEGER, "\x01" + std::string(9, '\0')); },
               Stage::Read, Problem::TooManyIterations},
        Damage{"iterations_negative", [](Pieces& p) { p.iterations = tlv(INTEGER, "\xF8\x00"s); },
               Stage::Read, Problem::Malformed},
        Damage{"iterations_not_minimal",
               [](Pieces& p) { p.iterations = tlv(INTEGER, "\x00\x08\x00"s); }, Stage::Read,
               Problem::Malformed},
        Damage{"salt_7_bytes", [](Pieces& p) { p.salt = tlv(OCTETS, std::string(7, 'S')); },
               Stage::Read, Problem::BadSaltLength},
        Damage{"salt_65_bytes", [](Pieces& p) { p.salt = tlv(OCTETS, std::string(65, 'S')); },
               Stage::Read, Problem::BadSaltLength},
        Damage{"iv_8_bytes", [](Pieces& p) { p.iv = tlv(OCTETS, p.iv.substr(2, 8)); }, Stage::Read,
               Problem::BadIvLength},
        Damage{"key_length_16_for_aes256", [](Pieces& p) { p.key_length = integer(16); },
               Stage::Read, Problem::KeyLengthMismatch},
        // Structure.
        Damage{"encrypted_part_not_whole_blocks", drop_encrypted(1), Stage::Read,
               Problem::Malformed},
        Damage{"encrypted_part_empty", [](Pieces& p) { p.encrypted.clear(); }, Stage::Read,
               Problem::Malformed},
        Damage{"byte_after_the_key", [](Pieces& p) { p.after = "\x00"s; }, Stage::Read,
               Problem::Malformed},
        Damage{"length_in_long_form", [](Pieces& p) { p.salt = "\x04\x81\x08" + p.salt.substr(2); },
               Stage::Read, Problem::Malformed},
        Damage{"prf_with_other_parameters",
               [](Pieces& p) { p.prf = tlv(SEQUENCE, HMAC_SHA256_OID + tlv(OCTETS, "")); },
               Stage::Read, Problem::Malformed},
        Damage{"oid_arc_not_minimal",
               [](Pieces& p) { p.cipher = tlv(OID, "\x60\x86\x48\x01\x65\x03\x04\x01\x80\x2A"s); },
               Stage::Read, Problem::Malformed},
        Damage{"salt_from_another_source",
               [](Pieces& p) { p.salt = tlv(SEQUENCE, HMAC_SHA256_OID); }, Stage::Read,
               Problem::Malformed},
        // Damage that only the passphrase's result shows. An altered IV changes only the first
        // block; flipping its first byte turns the SEQUENCE tag into another.
        Damage{"salt_altered", [](Pieces& p) { flip(p.salt, 5); }, Stage::Decrypt,
               Problem::WrongPassphrase},
        Damage{"iv_altered", [](Pieces& p) { flip(p.iv, 2); }, Stage::Decrypt,
               Problem::WrongPassphrase},
        Damage{"iterations_altered", [](Pieces& p) { p.iterations = integer(2049); },
               Stage::Decrypt, Problem::WrongPassphrase},
        Damage{"last_block_altered", [](Pieces& p) { flip(p.encrypted, p.encrypted.size() - 3); },
               Stage::Decrypt, Problem::WrongPassphrase},
        Damage{"last_block_dropped", drop_encrypted(16), Stage::Decrypt, Problem::WrongPassphrase},
        // Variations that other writers make.
        Damage{"key_length_stated", [](Pieces& p) { p.key_length = integer(32); }, Stage::Accepted,
               Problem::Malformed},
        Damage{"prf_without_null", [](Pieces& p) { p.prf = tlv(SEQUENCE, HMAC_SHA256_OID); },
               Stage::Accepted, Problem::Malformed}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadEncryptedKey, RefusesATruncatedFile) {
  const std::string& file = openssl_default_key();
  for (const std::size_t length :
       {file.size() - 1, file.size() - 16, file.size() / 2, std::size_t{100}, std::size_t{6}}) {
    const std::string truncated = file.substr(0, length);
    EXPECT_TRUE(is_encrypted_key_file(bytes_of(truncated))) << length;
    const auto key = read_encrypted_key(bytes_of(truncated));
    ASSERT_FALSE(key) << length;
    EXPECT_EQ(key.error().problem, Problem::Malformed) << length;
  }
}

TEST(ReadEncryptedKey, RefusesBrokenPem) {
  std::string pem = openssl_encrypted("p256_default.pem", "-v2 aes-256-cbc");
  pem[pem.find('\n') + 5] = '*';
  EXPECT_TRUE(is_encrypted_key_file(bytes_of(pem)));
  const auto key = read_encrypted_key(bytes_of(pem));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().problem, Problem::Malformed);
}

TEST(ReadEncryptedKey, NamesAnUnknownSchemeByItsIdentifier) {
  Pieces pieces = openssl_default_pieces();
  pieces.scheme = tlv(OID, "\x88\x37\x01\x82\x80\x00"s);  // arcs above 2 * 40 and 127
  const auto key = read_encrypted_key(bytes_of(pieces.encode()));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), (EncryptedKeyError{Problem::UnsupportedScheme, RefusedAlgorithm::Unnamed,
                                            "2.999.1.32768"}));
}

TEST(ReadEncryptedKey, TakesTheLargestIterationCount) {
  Pieces pieces = openssl_default_pieces();
  pieces.iterations = integer(MAX_PBKDF2_ITERATIONS);
  const auto key = read_encrypted_key(bytes_of(pieces.encode()));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->iterations, MAX_PBKDF2_ITERATIONS);
}

TEST(DecryptPrivateKey, ChecksTheLimitsOfAKeyItIsHanded) {
  EncryptedKey key;  // no iterations
  key.salt.assign(8, 0);
  key.ciphertext.assign(16, 0);
  EXPECT_EQ(decrypt_private_key(key, bytes_of(PASSPHRASE)).error().problem,
            Problem::ZeroIterations);
  key.iterations = 1;
  key.ciphertext.assign(15, 0);
  EXPECT_EQ(decrypt_private_key(key, bytes_of(PASSPHRASE)).error().problem, Problem::Malformed);
}

// ---- Telling encrypted keys from plain ones -------------------------------------------------

TEST(IsEncryptedKeyFile, TellsThemApartByStructure) {
  EXPECT_FALSE(is_encrypted_key_file(bytes_of(small_key_der())));
  EXPECT_FALSE(is_encrypted_key_file(bytes_of(read_bytes(small_key_pem()))));
  EXPECT_TRUE(is_encrypted_key_file(bytes_of(openssl_default_key())));
  EXPECT_TRUE(
      is_encrypted_key_file(bytes_of(openssl_encrypted("p256_default.pem", "-v2 aes-256-cbc"))));
  for (const std::string& other :
       {""s, "\x30"s, "\x30\x03\x02\x01\x00"s, "limit: 1\n"s, "-----BEGIN PRIVATE KEY-----\n"s}) {
    EXPECT_FALSE(is_encrypted_key_file(bytes_of(other))) << testing::PrintToString(other);
  }
}

// ---- Writing ------------------------------------------------------------------------------

TEST(EncryptPrivateKey, WritesWhatOpensslAndWeRead) {
  const auto& plain = test_key(2048);
  const auto der = encrypt_private_key(bytes_of(plain.der), bytes_of(PASSPHRASE));
  ASSERT_TRUE(der) << testing::PrintToString(der.error());
  EXPECT_TRUE(is_encrypted_key_file(bytes_of(*der)));

  const auto key = read_encrypted_key(bytes_of(*der));
  ASSERT_TRUE(key) << testing::PrintToString(key.error());
  EXPECT_EQ(key->prf, Pbkdf2Prf::HmacSha256);
  EXPECT_EQ(key->cipher, KeyCipher::Aes256Cbc);
  EXPECT_EQ(key->iterations, WRITTEN_PBKDF2_ITERATIONS);
  EXPECT_EQ(key->salt.size(), WRITTEN_SALT_LENGTH);
  const auto decrypted = decrypt_private_key(*key, bytes_of(PASSPHRASE));
  ASSERT_TRUE(decrypted);
  EXPECT_TRUE(text_of(decrypted->view()) == plain.der);

  // openssl's view: the schemes spelt out, the prf written rather than left to the default.
  const auto path = scratch().unique("ours.der");
  write_bytes(path, *der);
  const std::string parsed = command_output("openssl asn1parse -inform DER -in " + quoted(path));
  for (const char* part :
       {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc", "INTEGER           :0927C0"}) {
    EXPECT_NE(parsed.find(part), std::string::npos) << part << " in\n" << parsed;
  }
  // Decrypted, and written back as PKCS#8 (-topk8 -nocrypt; plain `openssl pkcs8` would write
  // the traditional RSA form): byte for byte the key we encrypted.
  const auto out = scratch().unique("openssl-plain.der");
  ASSERT_TRUE(shell("openssl pkcs8 -topk8 -nocrypt -inform DER -in " + quoted(path) +
                    " -passin 'pass:" + std::string(PASSPHRASE) + "' -outform DER -out " +
                    quoted(out)));
  EXPECT_TRUE(read_bytes(out) == plain.der);
}

TEST(EncryptPrivateKey, DrawsAFreshSaltAndIvEachTime) {
  const auto first = encrypt_private_key(bytes_of(small_key_der()), bytes_of(PASSPHRASE));
  const auto second = encrypt_private_key(bytes_of(small_key_der()), bytes_of(PASSPHRASE));
  ASSERT_TRUE(first && second);
  const auto a = read_encrypted_key(bytes_of(*first));
  const auto b = read_encrypted_key(bytes_of(*second));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->iv, b->iv);
}

TEST(EncryptPrivateKey, RefusesWhatIsNotAPrivateKeyInfo) {
  for (const std::string& bytes :
       {""s, "limit: 1\n"s, openssl_default_key(), small_key_der() + "\x00"s}) {
    const auto der = encrypt_private_key(bytes_of(bytes), bytes_of(PASSPHRASE));
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().problem, Problem::NotPrivateKeyInfo);
  }
}

}  // namespace
}  // namespace kestrov::crypto
