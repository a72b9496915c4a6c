/*
 * Exercises signing with RSA keys held on PKCS#11 tokens, using SoftHSM as the token. A fixture
 * test adds tokens, imports shared test keys and opens one by URI. Opening settles the module and
 * the token only; the PIN is asked for and the private key looked up later, when signing or
 * logging in, so key errors come from sign_sha256 and not from open. Signatures are checked by
 * openssl against the key files, independently of the code under test. The last tests need no
 * token: they cover the DigestInfo, module URIs and the names of return values.
 */
#include "crypto/pkcs11_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "softhsm_tokens.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using testing_keys::test_key;
using testing_support::softhsm_uri;
using testing_support::TOKEN_PIN;

// Copies the text, as a PIN callback must return bytes that it hands over.
SecretBytes secret(std::string_view text) {
  SecretBytes bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// A PIN callback that gives `pin` and records each request.
struct RecordingPin {
  // The right PIN unless a test sets another.
  std::string pin = TOKEN_PIN;
  std::vector<PinRequest> requests;

  // The callback holds a pointer to this object, which must therefore stay in place and outlive
  // every use of it. The request is stored before the answer is made, so the number of requests is
  // the number of times the PIN was asked for.
  PinCallback callback() {
    return [this](const PinRequest& request) -> std::optional<SecretBytes> {
      requests.push_back(request);
      return secret(pin);
    };
  }
};

bool openssl_verifies(const testing_keys::TestKey& key, std::string_view message,
                      const std::string& signature) {
  // The helper takes the signature in base64, while the token gives raw bytes.
  return testing_keys::openssl_verifies(key, message, base64_encode(bytes_of(signature)));
}

using Pkcs11KeyTest = testing_support::WithSoftHsmTokens;

TEST_F(Pkcs11KeyTest, SignsWithTheOneKeyTheUriNamesAfterOneLogin) {
  tokens().add_token("signing");
  const auto& key = test_key(2048);
  tokens().import_key("signing", key, "release key", "a001");

  // The URI names only the token; that is enough because the token holds a single key.
  auto opened = Pkcs11Key::open(softhsm_uri("token=signing"));
  ASSERT_TRUE(opened.has_value()) << opened.error().index();
  EXPECT_EQ(opened->token_label(), "signing");
  EXPECT_FALSE(opened->protected_authentication_path());

  RecordingPin pin;
  const std::string message = "limit: 10\n";
  const auto signature = opened->sign_sha256(bytes_of(message), pin.callback());
  ASSERT_TRUE(signature.has_value()) << signature.error().index();
  EXPECT_EQ(opened->last_mechanism(), "CKM_SHA256_RSA_PKCS");
  EXPECT_TRUE(openssl_verifies(key, message, *signature));
  // PKCS#1 v1.5 padding has no random part, so the token and openssl must produce identical bytes
  // for the same key and message. A padding with a salt, such as PSS, could only be verified, not
  // compared.
  EXPECT_EQ(base64_encode(bytes_of(*signature)), testing_keys::openssl_signature(key, message));
  ASSERT_EQ(pin.requests.size(), 1u);
  EXPECT_EQ(pin.requests[0].token_label, "signing");
  EXPECT_FALSE(pin.requests[0].context_specific);
  EXPECT_FALSE(pin.requests[0].count_low);
  // Both are empty because the URI has no pin-value and no pin-source.
  EXPECT_FALSE(pin.requests[0].pin_value.has_value());
  EXPECT_FALSE(pin.requests[0].pin_source.has_value());

  // Logged in for the session: the next signature asks nothing.
  const auto again = opened->sign_sha256(bytes_of(std::string("limit: 11\n")), pin.callback());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(pin.requests.size(), 1u);
}

// log_in lets a caller ask for the PIN before there is anything to sign. It shares its login with
// sign_sha256, so whichever comes first asks and the other finds the work done.
TEST_F(Pkcs11KeyTest, LogsInOnceAheadOfSigning) {
  tokens().add_token("t");
  const auto& key = test_key(2048);
  tokens().import_key("t", key, "k", "01");
  auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->needs_login());
  RecordingPin pin;
  ASSERT_TRUE(opened->log_in(pin.callback()).has_value());
  EXPECT_FALSE(opened->needs_login());
  EXPECT_EQ(pin.requests.size(), 1u);
  // Logged in: neither a second log_in nor a signature asks again.
  ASSERT_TRUE(opened->log_in(pin.callback()).has_value());
  const auto signature = opened->sign_sha256(bytes_of(std::string("x")), pin.callback());
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(openssl_verifies(key, "x", *signature));
  EXPECT_EQ(pin.requests.size(), 1u);
}

TEST_F(Pkcs11KeyTest, FallsBackToRsaPkcsOverTheDigestInfoWhenTheTokenLacksSha256RsaPkcs) {
  tokens().add_token("smartcard");
  const auto& key = test_key(3072);
  tokens().import_key("smartcard", key, "card key", "01");
  // The macro is a string literal joined to the URI at compile time. The module it names stands
  // for a token without CKM_SHA256_RSA_PKCS, so the digest has to be made and wrapped outside the
  // token, which then only pads and signs.
  auto opened =
      Pkcs11Key::open("pkcs11:token=smartcard?module-path=" KESTROV_TEST_PKCS11_WITHOUT_SHA256);
  ASSERT_TRUE(opened.has_value()) << opened.error().index();
  RecordingPin pin;
  const std::string message = "a: 1\nb: 2\n";
  const auto signature = opened->sign_sha256(bytes_of(message), pin.callback());
  ASSERT_TRUE(signature.has_value()) << signature.error().index();
  EXPECT_EQ(opened->last_mechanism(), "CKM_RSA_PKCS");
  // The verifier is not told which mechanism was used: the fallback must give an ordinary SHA-256
  // signature that verifies like any other.
  EXPECT_TRUE(openssl_verifies(key, message, *signature));
}

TEST_F(Pkcs11KeyTest, TheUriPinAndTheTokenCountersReachTheCallback) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "k", "01");
  // The attributes are appended with "&" because the URI from softhsm_uri already has a query. In
  // "12%334" the escape takes exactly two hex digits: %33 is "3", so the value is "12", "3", "4",
  // that is "1234".
  auto opened =
      Pkcs11Key::open(softhsm_uri("token=t") + "&pin-value=12%334&pin-source=file:/run/pin");
  ASSERT_TRUE(opened.has_value());
  RecordingPin pin;
  // RecordingPin ignores what the URI offers and answers with its own PIN; the request just
  // carries both values for the callback to use.
  ASSERT_TRUE(opened->sign_sha256(bytes_of(std::string("x")), pin.callback()).has_value());
  ASSERT_EQ(pin.requests.size(), 1u);
  ASSERT_TRUE(pin.requests[0].pin_value.has_value());
  EXPECT_EQ(text_of(*pin.requests[0].pin_value), "1234");
  EXPECT_EQ(pin.requests[0].pin_source, "file:/run/pin");
}

TEST_F(Pkcs11KeyTest, AWrongPinIsNeverRetriedAndTheTokenCountsItDown) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "k", "01");
  RecordingPin wrong{"0000", {}};
  {
    // The inner scope destroys this key before the token is opened again, so the second half
    // starts with a login of its own.
    auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
    ASSERT_TRUE(opened.has_value());
    const auto signature = opened->sign_sha256(bytes_of(std::string("x")), wrong.callback());
    ASSERT_FALSE(signature.has_value());
    const auto* error = std::get_if<pkcs11_error::WrongPin>(&signature.error());
    ASSERT_NE(error, nullptr) << signature.error().index();
    EXPECT_EQ(error->token_label, "t");
    // A single request shows that the wrong PIN was not asked for again. Each failed login uses up
    // one of the tries a token allows before it locks the PIN.
    EXPECT_EQ(wrong.requests.size(), 1u);
  }
  // SoftHSM2 reports the count as low after a wrong PIN; the next request says so beforehand.
  auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
  ASSERT_TRUE(opened.has_value());
  RecordingPin right;
  ASSERT_TRUE(opened->sign_sha256(bytes_of(std::string("x")), right.callback()).has_value());
  ASSERT_EQ(right.requests.size(), 1u);
  EXPECT_TRUE(right.requests[0].count_low);
}

TEST_F(Pkcs11KeyTest, WithoutAPinTheLoginFailsWithoutTouchingTheKey) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "k", "01");
  auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
  ASSERT_TRUE(opened.has_value());
  const Pkcs11Error expected = pkcs11_error::NoPin{"t"};
  // An absent callback and one that returns nothing count as the same error. Both calls use the
  // same opened key, so a login that failed for want of a PIN leaves it usable.
  EXPECT_EQ(opened->sign_sha256(bytes_of(std::string("x")), {}).error(), expected);
  EXPECT_EQ(
      opened
          ->sign_sha256(bytes_of(std::string("x")), [](const PinRequest&) { return std::nullopt; })
          .error(),
      expected);
}

TEST_F(Pkcs11KeyTest, ReadsThePublicKeyWithoutAPinFromThePublicObject) {
  tokens().add_token("t");
  const auto& key = test_key(2048);
  tokens().import_key("t", key, "k", "01");
  auto opened = Pkcs11Key::open(softhsm_uri("token=t;object=k"));
  ASSERT_TRUE(opened.has_value());
  // No callback is given, so a login would have failed with NoPin; success means that none was
  // needed.
  const auto public_key = opened->public_key({});
  ASSERT_TRUE(public_key.has_value()) << public_key.error().index();
  // Equal as text, line breaks included, so the PEM is written just as openssl writes it.
  EXPECT_EQ(public_key->spki_pem(), testing_keys::read_bytes(key.public_pem));
}

TEST_F(Pkcs11KeyTest, AUriThatMatchesTwoTokensListsThemAndEachCandidateWorks) {
  tokens().add_token("alpha");
  tokens().add_token("beta");
  tokens().import_key("alpha", test_key(2048), "k", "01");
  tokens().import_key("beta", test_key(3072), "k", "01");
  // Without a token attribute both tokens match. This already fails at open, before a PIN could go
  // to the wrong token.
  const auto opened = Pkcs11Key::open(softhsm_uri(""));
  ASSERT_FALSE(opened.has_value());
  const auto* error = std::get_if<pkcs11_error::ManyTokens>(&opened.error());
  ASSERT_NE(error, nullptr) << opened.error().index();
  ASSERT_EQ(error->tokens.size(), 2u);
  for (const auto& candidate : error->tokens) {
    // The serial number follows the label, which keeps tokens apart even if their labels are the
    // same.
    EXPECT_TRUE(candidate.uri.starts_with("pkcs11:token=" + candidate.token_label + ";serial="))
        << candidate.uri;
    // The module query is carried over, so a candidate can be opened as it stands.
    EXPECT_TRUE(candidate.uri.ends_with("?" + testing_support::softhsm_module_query()))
        << candidate.uri;
    auto chosen = Pkcs11Key::open(candidate.uri);
    ASSERT_TRUE(chosen.has_value()) << candidate.uri;
    EXPECT_EQ(chosen->token_label(), candidate.token_label);
  }
}

TEST_F(Pkcs11KeyTest, AUriThatMatchesTwoKeysListsThemAfterTheLogin) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "first key", "01");
  tokens().import_key("t", test_key(3072), "second/key", "02ff");
  // Opening succeeds although two keys match, because just the token has to be unique at this
  // point.
  auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
  ASSERT_TRUE(opened.has_value());
  RecordingPin pin;
  const auto signature = opened->sign_sha256(bytes_of(std::string("x")), pin.callback());
  ASSERT_FALSE(signature.has_value());
  const auto* error = std::get_if<pkcs11_error::ManyKeys>(&signature.error());
  ASSERT_NE(error, nullptr) << signature.error().index();
  ASSERT_EQ(error->keys.size(), 2u);
  std::vector<std::string> uris;
  // The query is cut off, leaving the part that names the token and the key.
  for (const auto& candidate : error->keys)
    uris.push_back(candidate.uri.substr(0, candidate.uri.find('?')));
  // The token may list its keys in any order, so they are sorted before the comparison.
  std::ranges::sort(uris);
  const std::string token = "pkcs11:token=t;serial=" + error->keys[0].serial;
  // Object labels are escaped where needed, with the space as %20 and the slash as %2F. The id is
  // binary and has every byte escaped: the imported hex "02ff" becomes %02%FF.
  EXPECT_EQ(uris, (std::vector<std::string>{token + ";object=first%20key;id=%01",
                                            token + ";object=second%2Fkey;id=%02%FF"}));

  // Each candidate names one key, and signs with it.
  for (const auto& candidate : error->keys) {
    auto chosen = Pkcs11Key::open(candidate.uri);
    ASSERT_TRUE(chosen.has_value());
    // The id is compared as the raw byte 1, not as the hex text "01" it was imported with.
    const auto& key = candidate.id == std::string("\x01") ? test_key(2048) : test_key(3072);
    const auto made = chosen->sign_sha256(bytes_of(std::string("y")), pin.callback());
    ASSERT_TRUE(made.has_value()) << candidate.uri;
    EXPECT_TRUE(openssl_verifies(key, "y", *made));
  }

  // id= alone narrows to one key as well.
  auto by_id = Pkcs11Key::open(softhsm_uri("token=t;id=%02%ff"));
  ASSERT_TRUE(by_id.has_value());
  EXPECT_TRUE(by_id->sign_sha256(bytes_of(std::string("z")), pin.callback()).has_value());
}

TEST_F(Pkcs11KeyTest, NoMatchingTokenOrKeyListsWhatThereIs) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "k", "01");
  const auto no_token = Pkcs11Key::open(softhsm_uri("token=elsewhere"));
  ASSERT_FALSE(no_token.has_value());
  const auto* tokens_error = std::get_if<pkcs11_error::NoToken>(&no_token.error());
  ASSERT_NE(tokens_error, nullptr) << no_token.error().index();
  ASSERT_EQ(tokens_error->tokens.size(), 1u);  // the spare uninitialised slot is not a token
  EXPECT_EQ(tokens_error->tokens[0].token_label, "t");

  // A label that matches no key does not stop the opening; the miss shows when signing looks for
  // the key.
  auto opened = Pkcs11Key::open(softhsm_uri("token=t;object=other"));
  ASSERT_TRUE(opened.has_value());
  RecordingPin pin;
  const auto signature = opened->sign_sha256(bytes_of(std::string("x")), pin.callback());
  ASSERT_FALSE(signature.has_value());
  const auto* key_error = std::get_if<pkcs11_error::NoKey>(&signature.error());
  ASSERT_NE(key_error, nullptr) << signature.error().index();
  EXPECT_EQ(key_error->token_label, "t");
  // The error lists the keys the token does have, so a caller can show what could have been meant.
  ASSERT_EQ(key_error->keys.size(), 1u);
  EXPECT_EQ(key_error->keys[0].object_label, "k");
}

TEST_F(Pkcs11KeyTest, KeysOutsideTheSizesForKeyFilesAreRefused) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(1024), "small", "01");
  auto opened = Pkcs11Key::open(softhsm_uri("token=t"));
  ASSERT_TRUE(opened.has_value());
  RecordingPin pin;
  const auto signature = opened->sign_sha256(bytes_of(std::string("x")), pin.callback());
  ASSERT_FALSE(signature.has_value());
  const auto* error = std::get_if<pkcs11_error::KeyRefused>(&signature.error());
  ASSERT_NE(error, nullptr) << signature.error().index();
  // The refusal has the same type and value as for a 1024-bit key file, wrapped in KeyRefused.
  EXPECT_EQ(error->refusal, PublicKeyRefusal(refusal::RsaSizeOutOfRange{1024}));
}

TEST_F(Pkcs11KeyTest, UrisThatNameNoUsableModuleAreRefused) {
  // The URI is well formed but has neither module-path nor module-name.
  EXPECT_EQ(Pkcs11Key::open("pkcs11:token=t").error(), Pkcs11Error(pkcs11_error::NoModule{}));
  EXPECT_TRUE(
      std::holds_alternative<pkcs11_error::BadUri>(Pkcs11Key::open("pkcs11:token=%zz").error()));
  EXPECT_TRUE(
      std::holds_alternative<pkcs11_error::BadUri>(Pkcs11Key::open("file:key.der").error()));
  // An unknown attribute is an error even beside a valid module name. Ignoring it would match more
  // tokens than the URI asked for.
  EXPECT_EQ(Pkcs11Key::open("pkcs11:colour=blue?module-name=softhsm2").error(),
            Pkcs11Error(pkcs11_error::BadUri{"unknown attribute"}));

  const auto unknown = Pkcs11Key::open("pkcs11:?module-name=no-such-module");
  ASSERT_FALSE(unknown.has_value());
  const auto* error = std::get_if<pkcs11_error::UnknownModule>(&unknown.error());
  ASSERT_NE(error, nullptr) << unknown.error().index();
  EXPECT_EQ(error->name, "no-such-module");
  // Whether SoftHSM is registered depends on the machine, so the list of registered names is
  // checked only where the registration file exists.
  if (std::filesystem::exists(testing_support::SOFTHSM_REGISTRATION)) {
    EXPECT_NE(std::ranges::find(error->registered, "softhsm2"), error->registered.end());
  }

  // A path is not looked up among registered modules, so a file that is not there gives
  // ModuleFailed with the path, not UnknownModule.
  const auto missing = Pkcs11Key::open("pkcs11:?module-path=/nonexistent/libpkcs11.so");
  ASSERT_FALSE(missing.has_value());
  const auto* failed = std::get_if<pkcs11_error::ModuleFailed>(&missing.error());
  ASSERT_NE(failed, nullptr) << missing.error().index();
  EXPECT_EQ(failed->module, "/nonexistent/libpkcs11.so");
}

TEST_F(Pkcs11KeyTest, ListsTheKeysOfTheTokensWithAndWithoutALogin) {
  tokens().add_token("alpha");
  tokens().add_token("beta");
  tokens().import_key("alpha", test_key(2048), "a", "01");
  tokens().import_key("beta", test_key(3072), "b", "02");
  tokens().import_key("beta", test_key(1024), "small", "03");

  // Both passes must list the same three keys, since the public objects are visible without a
  // login. What changes is whether the private keys are seen, and whether the two tokens count as
  // locked.
  for (const bool with_pin : {false, true}) {
    RecordingPin pin;
    const auto listed = list_pkcs11_keys("pkcs11:?" + testing_support::softhsm_module_query(),
                                         with_pin ? pin.callback() : PinCallback{});
    ASSERT_TRUE(listed.has_value()) << listed.error().index();
    EXPECT_TRUE(listed->skipped.empty());
    EXPECT_EQ(listed->locked_tokens.size(), with_pin ? 0u : 2u);
    ASSERT_EQ(listed->keys.size(), 3u);
    // One question for each token, although beta holds two keys.
    EXPECT_EQ(pin.requests.size(), with_pin ? 2u : 0u);
    for (const auto& entry : listed->keys) {
      EXPECT_EQ(entry.private_key_seen, with_pin) << entry.key.uri;
      const auto label = entry.key.object_label.value();
      if (label == "small") {
        // A key of a refused size stays in the listing, with the reason in place of its public
        // key. The loop skips it because signing with it would be refused.
        EXPECT_EQ(entry.public_key.error(), PublicKeyRefusal(refusal::RsaSizeOutOfRange{1024}));
        continue;
      }
      const auto& key = label == "a" ? test_key(2048) : test_key(3072);
      ASSERT_TRUE(entry.public_key.has_value());
      EXPECT_EQ(entry.public_key->spki_pem(), testing_keys::read_bytes(key.public_pem));
      // The URI of a listing signs with that key.
      auto opened = Pkcs11Key::open(entry.key.uri);
      ASSERT_TRUE(opened.has_value()) << entry.key.uri;
      // A recorder of its own keeps the signing requests out of the count for the listing.
      RecordingPin sign_pin;
      const auto signature =
          opened->sign_sha256(bytes_of(std::string("listed")), sign_pin.callback());
      ASSERT_TRUE(signature.has_value()) << entry.key.uri;
      EXPECT_TRUE(openssl_verifies(key, "listed", *signature));
    }
  }

  // Narrowed by the URI to one token.
  const auto beta =
      list_pkcs11_keys("pkcs11:token=beta?" + testing_support::softhsm_module_query());
  // The refused 1024-bit key counts here as well, so beta has two entries. The callback is left
  // out, which lists the token without a login.
  ASSERT_TRUE(beta.has_value());
  EXPECT_EQ(beta->keys.size(), 2u);
}

TEST(Pkcs11, TheDigestInfoIsWhatOpensslSignsUnderPkcs1) {
  // openssl pkeyutl -sign with PKCS#1 padding over our DigestInfo must give the signature that
  // openssl dgst -sha256 -sign gives for the message.
  const auto& key = test_key(2048);
  const std::string message = "digest info\n";
  // For SHA-256 the DigestInfo is a fixed prefix of 19 bytes followed by the digest of 32, 51
  // bytes in all. It has to be right to the byte, because in the fallback the token signs whatever
  // it is given.
  const std::string info = sha256_digest_info(bytes_of(message));
  const auto info_path = testing_keys::scratch().unique("digest-info");
  testing_keys::write_bytes(info_path, info);
  // With no digest named, pkeyutl pads its input as it is and does not hash it. The -A option puts
  // the base64 on one line, so that it can be compared as a string.
  const std::string raw = testing_keys::command_output(
      "openssl pkeyutl -sign -inkey " + testing_keys::quoted(key.pem_path) + " -in " +
      testing_keys::quoted(info_path) + " | openssl base64 -A");
  EXPECT_EQ(raw, testing_keys::openssl_signature(key, message));
}

TEST(Pkcs11, AModuleIsNamedByPathWhenItHasASlashElseByItsRegisteredName) {
  EXPECT_EQ(pkcs11_module_uri("softhsm2"), "pkcs11:?module-name=softhsm2");
  EXPECT_EQ(pkcs11_module_uri("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"),
            "pkcs11:?module-path=/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  // A space and "&" are escaped, the latter because it would otherwise begin a new query
  // attribute; slashes stay as they are in a path.
  EXPECT_EQ(pkcs11_module_uri("/opt/my hsm/lib&p11.so"),
            "pkcs11:?module-path=/opt/my%20hsm/lib%26p11.so");
}

TEST(Pkcs11, ReturnValuesAreNamed) {
  EXPECT_EQ(pkcs11_return_name(0xa0), "CKR_PIN_INCORRECT");
  EXPECT_EQ(pkcs11_return_name(0x0), "CKR_OK");
  // A value without a known name is shown in hex, so the number is not lost from a message.
  EXPECT_EQ(pkcs11_return_name(0x12345), "CKR_0x12345");
}

}  // namespace
}  // namespace kestrov::crypto
