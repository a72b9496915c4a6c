/*
 * Turns the error and refusal values of the crypto and file code into English phrases for
 * messages. The describe overloads pick a phrase by the alternative or enumerator the value holds,
 * and lean on the local helpers for articles, digit grouping, octal modes and openssl command
 * lines. The phrases carry no capital at the start, no full stop and no mention of what was being
 * attempted, so a caller can set them into a longer sentence. No state is kept between calls, and
 * the functions may be called in any order.
 */
#include "core/crypto_words.hpp"

#include <cstdint>
#include <variant>

#include "crypto/rsa_keygen.hpp"
#include "crypto/rsa_numbers.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// Helps std::visit take one lambda per alternative.
template <class... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};

// "2048, 3072 and 4096"
std::string generated_sizes() {
  std::string text;
  for (std::size_t i = 0; i < crypto::GENERATED_KEY_BITS.size(); ++i) {
    // The separator goes in before element i, so the first gets none and the last gets " and ":
    // three sizes give "a, b and c", two give "a and b", one stands alone.
    if (i > 0) text += i + 1 == crypto::GENERATED_KEY_BITS.size() ? " and " : ", ";
    text += std::to_string(crypto::GENERATED_KEY_BITS[i]);
  }
  return text;
}

// `spoken` after "a" or "an", as it is read aloud: a number by its first word ("an 8192-bit",
// "an 11-bit", "an 18432-bit", but "a 1024-bit", "a 110-bit"), a name of capitals letter by
// letter ("an EC", "an Ed25519", "an RSASSA-PSS", but "a DSA", "a DH").
std::string with_article(std::string_view spoken) {
  // When `spoken` is all digits this is npos, and substr then takes the whole text; when it starts
  // with a letter it is 0, and `number` is empty.
  const auto digits = spoken.find_first_not_of("0123456789");
  const std::string_view number = spoken.substr(0, digits);
  bool vowel_sound = false;
  // 18432 has five digits, 5 % 3 == 2, so its first group is "18" and it takes "an"; 1100 has
  // four, its first group is "1", read "one thousand", and it takes "a". A leading 8 has a vowel
  // sound in a group of any length.
  if (!number.empty()) {
    // Eleven and eighteen begin a number read in groups of three digits only where they stand
    // alone in the first group.
    vowel_sound = number.front() == '8' || (number.size() % 3 == 2 &&
                                            (number.starts_with("11") || number.starts_with("18")));
  } else if (!spoken.empty()) {
    // The capitals whose spoken names begin with a vowel sound. U is left out because its name
    // begins with a "y" sound; a lower-case first letter is not found and so gets "a".
    vowel_sound = std::string_view("AEFHILMNORSX").find(spoken.front()) != std::string_view::npos;
  }
  return std::string(vowel_sound ? "an " : "a ") + std::string(spoken);
}

// RsaOperation leaves the switch for the return below, which also gives a value outside the
// enumeration a text. Without a default label, a compiler can warn when a new enumerator has no
// case.
std::string_view failure_text(crypto::SignFailure failure) {
  switch (failure) {
    case crypto::SignFailure::BufferLength: return "the signature buffer does not fit the key";
    case crypto::SignFailure::SignatureLength: return "the signature is longer than the modulus";
    case crypto::SignFailure::RsaOperation: break;
  }
  return "the RSA operation did not check out against the public key";
}

std::string_view failure_text(crypto::KeygenFailure failure) {
  switch (failure) {
    case crypto::KeygenFailure::EncodingFailed: return "the new key could not be encoded";
    case crypto::KeygenFailure::WrongSize:
      return "the RSA key generator made a key of another size";
    case crypto::KeygenFailure::GeneratorFailed: break;
  }
  return "the RSA key generator failed";
}

// The name openssl gives a refused algorithm; empty for Unnamed.
std::string_view algorithm_name(crypto::RefusedAlgorithm algorithm) {
  using enum crypto::RefusedAlgorithm;
  // The empty result for Unnamed is a signal: refused_algorithm then shows the object identifier
  // instead.
  switch (algorithm) {
    case PbeWithMd2AndDesCbc: return "pbeWithMD2AndDES-CBC";
    case PbeWithMd2AndRc2Cbc: return "pbeWithMD2AndRC2-CBC";
    case PbeWithMd5AndDesCbc: return "pbeWithMD5AndDES-CBC";
    case PbeWithMd5AndRc2Cbc: return "pbeWithMD5AndRC2-CBC";
    case PbeWithSha1AndDesCbc: return "pbeWithSHA1AndDES-CBC";
    case PbeWithSha1AndRc2Cbc: return "pbeWithSHA1AndRC2-CBC";
    case PbeWithSha1And128BitRc4: return "pbeWithSHA1And128BitRC4";
    case PbeWithSha1And40BitRc4: return "pbeWithSHA1And40BitRC4";
    case PbeWithSha1And3KeyTripleDesCbc: return "pbeWithSHA1And3-KeyTripleDES-CBC";
    case PbeWithSha1And2KeyTripleDesCbc: return "pbeWithSHA1And2-KeyTripleDES-CBC";
    case PbeWithSha1And128BitRc2Cbc: return "pbeWithSHA1And128BitRC2-CBC";
    case PbeWithSha1And40BitRc2Cbc: return "pbeWithSHA1And40BitRC2-CBC";
    case Scrypt: return "scrypt";
    case DesEde3Cbc: return "des-ede3-cbc";
    case DesCbc: return "des-cbc";
    case Rc2Cbc: return "rc2-cbc";
    case Unnamed: break;
  }
  return "";
}

// Whether openssl 3 reads a key encrypted with `algorithm` only with its legacy provider loaded:
// the ciphers DES, RC2 and RC4, and the PBES1 key derivation.
bool needs_legacy_provider(crypto::RefusedAlgorithm algorithm) {
  using enum crypto::RefusedAlgorithm;
  // The default makes each enumerator not listed above it count as legacy, so one added to
  // RefusedAlgorithm needs a decision here. Unnamed is false, which keeps the suggested command
  // plain when the algorithm is not known by name.
  switch (algorithm) {
    case PbeWithSha1And3KeyTripleDesCbc:
    case PbeWithSha1And2KeyTripleDesCbc:
    case Scrypt:
    case DesEde3Cbc:
    case Unnamed: return false;
    default: return true;
  }
}

// What the key is encrypted with that is not read: "pbeWithMD5AndDES-CBC", "PBES2 with scrypt",
// "PBKDF2 with the pseudo-random function 1.2.840.113549.2.10".
std::string refused_algorithm(const crypto::EncryptedKeyError& error) {
  const std::string_view name = algorithm_name(error.algorithm);
  const std::string what = name.empty() ? std::string() : std::string(name);
  // The prefix names the layer that was refused, the rest the algorithm: UnsupportedCipher with
  // DesCbc gives "PBES2 with des-cbc". The parentheses are needed because + binds more tightly
  // than the conditional operator. UnsupportedScheme reaches the default, where no outer layer is
  // named.
  switch (error.problem) {
    case crypto::EncryptedKeyProblem::UnsupportedKeyDerivation:
      return "PBES2 with " + (what.empty() ? "the key derivation " + error.oid : what);
    case crypto::EncryptedKeyProblem::UnsupportedPrf:
      return "PBKDF2 with " + (what.empty() ? "the pseudo-random function " + error.oid : what);
    case crypto::EncryptedKeyProblem::UnsupportedCipher:
      return "PBES2 with " + (what.empty() ? "the cipher " + error.oid : what);
    default: return what.empty() ? "the scheme " + error.oid : what;
  }
}

// The command that writes the key at `key` (shown) encrypted in a form that is read.
std::string reencrypt_command(const std::string& key, bool legacy,
                              const std::string& options = "") {
  // `options` must bring its own leading space, as " -iter N" does. The default provider is named
  // beside the legacy one because openssl no longer loads it by itself once a provider is given,
  // and AES comes from it.
  return "openssl pkcs8 -topk8 -v2 aes-256-cbc" + options +
         (legacy ? " -provider legacy -provider default" : "") + " -in " + key +
         " -out NEW.der -outform DER";
}

// "10,000,000"
std::string grouped(std::uint32_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted comma never shifts the places still to come: 10000000
  // gets one at 5, then one at 2, and stops with `at` at 2. Stopping at 3 keeps a leading comma
  // off 100000.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "0644"
std::string octal_mode(unsigned mode) {
  std::string digits;
  // Takes the lowest three bits first and puts each digit in front of the last, going on with
  // zeros until there are three: 4 becomes "004", and "0004" after the prefix. Set-user-ID and
  // similar bits add a fourth digit.
  for (; mode != 0 || digits.size() < 3; mode >>= 3)
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
  return "0" + digits;
}

}  // namespace

std::string_view rejection_word(crypto::KeyRejection rejection) {
  using enum crypto::KeyRejection;
  switch (rejection) {
    case InvalidEncoding: return "InvalidEncoding";
    case VersionNotSupported: return "VersionNotSupported";
    case WrongAlgorithm: return "WrongAlgorithm";
    case TooSmall: return "TooSmall";
    case TooLarge: return "TooLarge";
    case InvalidComponent: return "InvalidComponent";
    case PrivateModulusLenNotMultipleOf512Bits: return "PrivateModulusLenNotMultipleOf512Bits";
    case InconsistentComponents: return "InconsistentComponents";
    case UnexpectedError: break;
  }
  return "UnexpectedError";
}

std::string describe(const crypto::PublicKeyRefusal& refusal) {
  namespace refusal_of = crypto::refusal;
  // std::visit needs one return type for all alternatives, hence the spelled-out std::string on
  // lambdas that return literals. An alternative that no lambda accepts does not compile.
  return std::visit(
      Overloaded{
          [](const refusal_of::NotAKey&) -> std::string {
            return "not an RSA public key (SubjectPublicKeyInfo or PKCS#1, PEM or DER) nor a "
                   "PKCS#8 DER private key";
          },
          [](const refusal_of::OtherPemBlock& block) -> std::string {
            return "a PEM \"" + text::display_line(block.label) + "\" block, not a public key";
          },
          [](const refusal_of::NotRsa& key) -> std::string {
            // A leading digit marks a dotted object identifier, which reads badly after an
            // article, so it follows "of algorithm" instead; "EC" goes on to "an EC public key,
            // not RSA". The empty test must come first, as front() on an empty string is
            // undefined.
            if (key.algorithm.empty() ||
                (key.algorithm.front() >= '0' && key.algorithm.front() <= '9')) {
              return "a public key of algorithm " + key.algorithm + ", not RSA";
            }
            return with_article(key.algorithm) + " public key, not RSA";
          },
          [](const refusal_of::RsaSizeOutOfRange& key) -> std::string {
            return with_article(std::to_string(key.bits)) + "-bit RSA key, outside " +
                   std::to_string(crypto::MIN_MODULUS_BITS) + " to " +
                   std::to_string(crypto::MAX_MODULUS_BITS) + " bits";
          },
          [](const refusal_of::PrivateKeyRejected& key) -> std::string {
            return "a private key that is refused as " + std::string(rejection_word(key.rejection));
          },
          [](const refusal_of::EncryptedPrivateKey&) -> std::string {
            return "an encrypted private key, whose public half cannot be read without its "
                   "passphrase";
          },
      },
      refusal);
}

// The result starts with "; " so that it can be appended directly to the phrase describe gives for
// the same refusal, and is empty when there is nothing to suggest.
std::string advice(const crypto::PublicKeyRefusal& refusal) {
  if (std::holds_alternative<crypto::refusal::EncryptedPrivateKey>(refusal))
    return "; give its public key instead, such as the .pub file that keygen writes beside it";
  const auto* block = std::get_if<crypto::refusal::OtherPemBlock>(&refusal);
  // get_if gives null for the other alternatives, so that test must precede the label's. The
  // suffix covers "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" as well as the bare form; a
  // "CERTIFICATE" block gets no advice.
  if (block == nullptr || !block->label.ends_with("PRIVATE KEY")) return "";
  return "; private keys are read as PKCS#8 DER only (openssl pkcs8 -topk8 -nocrypt -outform DER)";
}

std::string describe(const crypto::RandomSourceFailed& failure) {
  return "the system random source failed: " + os::system_error_text(failure.error);
}

std::string describe(const crypto::SignError& error) {
  // failure_text returns a view and describe a string, so the first lambda converts to give
  // std::visit a single type. The inner describe call resolves to the RandomSourceFailed overload
  // by exact match, not back to this one.
  return std::visit(
      Overloaded{[](crypto::SignFailure failure) { return std::string(failure_text(failure)); },
                 [](const crypto::RandomSourceFailed& failure) { return describe(failure); }},
      error);
}

std::string describe(const crypto::KeygenError& error) {
  return std::visit(
      Overloaded{[](crypto::KeygenFailure failure) { return std::string(failure_text(failure)); },
                 [](const crypto::UnsupportedKeySize& size) {
                   return "keys of " + std::to_string(size.bits) +
                          " bits are not made; the sizes are " + generated_sizes();
                 },
                 [](const crypto::RandomSourceFailed& failure) { return describe(failure); }},
      error);
}

std::string describe(const crypto::EncryptedKeyError& error, std::string_view key_path) {
  using enum crypto::EncryptedKeyProblem;
  const std::string key = text::display_line(key_path);
  switch (error.problem) {
    case Malformed:
      return "the encrypted key is damaged: it is no well-formed EncryptedPrivateKeyInfo";
    case UnsupportedScheme:
    case UnsupportedKeyDerivation:
    case UnsupportedPrf:
    case UnsupportedCipher:
      // For PBES2 with DesCbc the text names "PBES2 with des-cbc" and the command loads the legacy
      // provider, without which openssl 3 could not decrypt the old file.
      return "the key is encrypted with " + refused_algorithm(error) +
             ", which is not read here (PBES2 with PBKDF2 and AES-CBC is); re-encrypt it: " +
             reencrypt_command(key, needs_legacy_provider(error.algorithm));
    case ZeroIterations: return "the encrypted key is damaged: its iteration count is 0";
    case TooManyIterations:
      return "the encrypted key asks for more than " + grouped(crypto::MAX_PBKDF2_ITERATIONS) +
             " PBKDF2 iterations, the most that are done here; re-encrypt it with fewer: " +
             reencrypt_command(key, false,
                               " -iter " + std::to_string(crypto::WRITTEN_PBKDF2_ITERATIONS));
    case BadSaltLength:
      return "the encrypted key's salt is shorter than " + std::to_string(crypto::MIN_SALT_LENGTH) +
             " bytes or longer than " + std::to_string(crypto::MAX_SALT_LENGTH);
    // AES-CBC takes an initialisation vector of one block, and an AES block is 16 bytes for every
    // key length.
    case BadIvLength:
      return "the encrypted key is damaged: its initialisation vector is not 16 bytes";
    case KeyLengthMismatch:
      return "the encrypted key is damaged: the key length it states does not fit its cipher";
    // PBES2 carries no integrity check, so a wrong passphrase and damaged ciphertext both show
    // only as nonsense after decryption; the text names both.
    case WrongPassphrase: return "wrong passphrase for " + key + " (or the key file is damaged)";
    // Concerns the input to encryption, unlike the cases above, which concern a key being read.
    case NotPrivateKeyInfo: return "the bytes to encrypt are no PrivateKeyInfo";
    case RandomSourceFailed: return "the system random source failed";
  }
  return "the encrypted key is damaged";
}

std::string describe(const crypto::OwnerOnlyFileRefusal& refusal) {
  // A nonzero system error takes precedence, and the mode is then not mentioned; only with a zero
  // error is the refusal put down to the permission bits, as in "(mode 0644)".
  if (refusal.error.value != 0) return os::system_error_text(refusal.error);
  return "group or others may read or change it (mode " + octal_mode(refusal.mode) +
         "): make it yours alone with chmod 600";
}

}  // namespace kestrov::core
