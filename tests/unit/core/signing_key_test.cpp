#include "core/signing_key.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "child_fixtures.hpp"
#include "crypto/base64.hpp"
#include "fake_prompter.hpp"
#include "softhsm_tokens.hpp"
#include "ssh_agent_process.hpp"
#include "test_keys.hpp"

namespace kestrov::core {
namespace {

using testing_keys::test_key;
using testing_support::FakePrompter;
using testing_support::ScopedEnv;
using testing_support::softhsm_uri;
using testing_support::TOKEN_PIN;

TEST(KeyRoute, ThePrefixAloneDecides) {
  const std::vector<std::pair<std::string, KeyRoute>> cases = {
      {"pkcs11:token=t?module-name=softhsm2", KeyRoute::token},
      {"pkcs11:", KeyRoute::token},
      {"ssh-agent:SHA256:abc", KeyRoute::agent},
      {"signing-key.der", KeyRoute::file},
      {"./pkcs11:token=t", KeyRoute::file},
      {"PKCS11:token=t", KeyRoute::file},
      {"/keys/ssh-agent:x", KeyRoute::file},
  };
  for (const auto& [value, route] : cases) EXPECT_EQ(key_route(value), route) << value;
}

crypto::SecretBytes secret(std::string_view text) {
  crypto::SecretBytes bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

std::string error_text(const Stop& stop) {
  const auto* message = std::get_if<Message>(&stop);
  return message != nullptr ? message->text : "(not a message)";
}

using TokenSigningKey = testing_support::WithSoftHsmTokens;

TEST_F(TokenSigningKey, AsksForThePinOnceAndSignsManyTexts) {
  tokens().add_token("release");
  const auto& key = test_key(2048);
  tokens().import_key("release", key, "limits", "01");
  KeySecrets secrets;
  FakePrompter prompter;
  prompter.secrets.push_back(TOKEN_PIN);
  const Questions questions({}, prompter);

  const auto opened = SigningKey::open(softhsm_uri("token=release"), {secrets, questions});
  ASSERT_TRUE(opened.has_value()) << error_text(opened.error());
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"Enter PIN for token 'release': "});
  EXPECT_EQ(opened->public_key().spki_pem(), testing_keys::read_bytes(key.public_pem));
  for (const std::string message : {"a: 1", "b: 2", "c: 3"}) {
    const auto signature = opened->sign(message);
    ASSERT_TRUE(signature.has_value()) << signature.error().text;
    EXPECT_EQ(crypto::base64_encode(crypto::bytes_of(*signature)),
              testing_keys::openssl_signature(key, message));
  }
  EXPECT_EQ(prompter.asked.size(), 1u);
}

TEST_F(TokenSigningKey, AUriThatMatchesTwoKeysIsRefusedBeforeAnyPinIsAsked) {
  tokens().add_token("t");
  tokens().import_key("t", test_key(2048), "one", "01");
  tokens().import_key("t", test_key(3072), "two", "02");
  KeySecrets secrets;
  FakePrompter prompter;
  const Questions questions({}, prompter);
  const auto opened = SigningKey::open(softhsm_uri("token=t"), {secrets, questions});
  ASSERT_FALSE(opened.has_value());
  const std::string text = error_text(opened.error());
  EXPECT_TRUE(
      text.starts_with("Failed to use signing key: more than one private key matches; "
                       "add object= or id=\n  pkcs11:token=t;serial="))
      << text;
  EXPECT_NE(text.find(";object=one;id=%01?"), std::string::npos) << text;
  EXPECT_NE(text.find(";object=two;id=%02?"), std::string::npos) << text;
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(TokenSigningKey, AWrongPinEndsTheRunAndTheNextRunIsWarned) {
  tokens().add_token("card");
  tokens().import_key("card", test_key(2048), "k", "01");
  KeySecrets secrets;
  secrets.pin = secret("0000");
  FakePrompter prompter;
  const Questions questions({}, prompter);
  const auto wrong = SigningKey::open(softhsm_uri("token=card"), {secrets, questions});
  ASSERT_FALSE(wrong.has_value());
  // SoftHSM2 reports a low count of tries from the first wrong PIN on.
  EXPECT_EQ(error_text(wrong.error()),
            "Failed to use signing key: wrong PIN for token 'card'; only a few tries are left");
  EXPECT_EQ(prompter.shown, "");

  secrets.pin = secret(TOKEN_PIN);
  const auto right = SigningKey::open(softhsm_uri("token=card"), {secrets, questions});
  ASSERT_TRUE(right.has_value()) << error_text(right.error());
  EXPECT_EQ(prompter.shown, "Warning: token 'card' has only a few PIN tries left\n");
  EXPECT_TRUE(prompter.asked.empty());
}

TEST(AgentSigningKey, SignsThroughTheAgentAtSshAuthSock) {
  if (!testing_support::ssh_agent_installed()) GTEST_SKIP() << "openssh-client is not installed";
  testing_support::SshAgentProcess agent;
  const auto& key = test_key(3072);
  agent.add(key);
  const std::string reference = "ssh-agent:" + agent.first_fingerprint();
  KeySecrets secrets;
  FakePrompter prompter;
  const Questions questions({}, prompter);
  {
    const ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    const auto opened = SigningKey::open(reference, {secrets, questions});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(error_text(opened.error()), "Failed to use signing key: SSH_AUTH_SOCK is not set");
  }
  const ScopedEnv socket("SSH_AUTH_SOCK", agent.socket());
  const auto opened = SigningKey::open(reference, {secrets, questions});
  ASSERT_TRUE(opened.has_value()) << error_text(opened.error());
  const auto signature = opened->sign("limit: 1");
  ASSERT_TRUE(signature.has_value()) << signature.error().text;
  EXPECT_EQ(crypto::base64_encode(crypto::bytes_of(*signature)),
            testing_keys::openssl_signature(key, "limit: 1"));
  EXPECT_TRUE(prompter.asked.empty());
}

}  // namespace
}  // namespace kestrov::core
