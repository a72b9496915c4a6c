#include "core/crypto_words.hpp"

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
    if (i > 0) text += i + 1 == crypto::GENERATED_KEY_BITS.size() ? " and " : ", ";
    text += std::to_string(crypto::GENERATED_KEY_BITS[i]);
  }
  return text;
}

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
            if (key.algorithm.empty() ||
                (key.algorithm.front() >= '0' && key.algorithm.front() <= '9')) {
              return "a public key of algorithm " + key.algorithm + ", not RSA";
            }
            // "an EC", "an Ed25519", "an X448", "an RSASSA-PSS", but "a DSA", "a DH".
            const bool vowel_sound = std::string_view("AEFHILMNORSX").find(key.algorithm.front()) !=
                                     std::string_view::npos;
            return std::string(vowel_sound ? "an " : "a ") + key.algorithm + " public key, not RSA";
          },
          [](const refusal_of::RsaSizeOutOfRange& key) -> std::string {
            return "a " + std::to_string(key.bits) + "-bit RSA key, outside " +
                   std::to_string(crypto::MIN_MODULUS_BITS) + " to " +
                   std::to_string(crypto::MAX_MODULUS_BITS) + " bits";
          },
          [](const refusal_of::PrivateKeyRejected& key) -> std::string {
            return "a private key that is refused as " + std::string(rejection_word(key.rejection));
          },
      },
      refusal);
}

std::string advice(const crypto::PublicKeyRefusal& refusal) {
  const auto* block = std::get_if<crypto::refusal::OtherPemBlock>(&refusal);
  if (block == nullptr || !block->label.ends_with("PRIVATE KEY")) return "";
  return "; private keys are read as PKCS#8 DER only (openssl pkcs8 -topk8 -nocrypt -outform DER)";
}

std::string describe(const crypto::RandomSourceFailed& failure) {
  return "the system random source failed: " + os::system_error_text(failure.error);
}

std::string describe(const crypto::SignError& error) {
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

}  // namespace kestrov::core
