#include "core/signing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/signature.hpp"
#include "fake_prompter.hpp"
#include "test_keys.hpp"

namespace kestrov::core {
namespace {

using testing_keys::openssl_verifies;
using testing_keys::test_key;

const std::string MARKER = "---SIGNATURE---";

// Opens the key at `signing_key` as a run does, then signs `content` with it.
Result<std::string> sign_with(std::string_view content, std::string_view marker,
                              const std::optional<std::string>& signing_key) {
  KeySecrets secrets;
  testing_support::FakePrompter prompter;
  const Questions questions({}, prompter);
  auto key = SigningKey::open(signing_key, {secrets, questions});
  if (!key) return std::unexpected(std::get<Message>(key.error()));
  return sign_content(content, marker, *key);
}

std::string text_of(const Result<std::string>& result) {
  return result ? *result : result.error().text;
}

// The Base64 signature of a signed content: its signature lines joined again.
std::string base64_of(const std::string& signed_content, const std::string& marker) {
  std::string base64 = split_signature(signed_content, marker).signature_text.value_or("");
  std::erase(base64, '\n');
  return base64;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

struct FailureCase {
  std::string name;
  std::string marker;
  std::optional<std::string> signing_key;  // "@dir" stands for a directory
  std::string message;
};

TEST(SignContent, FailsBeforeSigning) {
  const auto bad_key = testing_keys::scratch().unique("not-a-key.der");
  testing_keys::write_bytes(bad_key,
                            "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
                            "-----END PRIVATE KEY-----\n");
  const std::vector<FailureCase> cases = {
      {"no key configured", MARKER, std::nullopt,
       "Failed to parse private key: no signing key configured ('signing_key')"},
      {"missing file", MARKER, (testing_keys::scratch().path() / "missing.der").string(),
       "Failed to parse private key: No such file or directory (os error 2)"},
      {"directory", MARKER, testing_keys::scratch().path().string(),
       "Failed to parse private key: Is a directory (os error 21)"},
      {"rejected key", MARKER, bad_key.string(), "Failed to parse private key: InvalidEncoding"},
      // The configuration refuses an empty marker; signing refuses it too, whatever the key.
      {"empty marker", "", test_key(2048).der_path.string(),
       "Failed to sign content: the signature marker ('signature_start') is empty"},
  };
  for (const auto& [name, marker, signing_key, message] : cases) {
    SCOPED_TRACE(name);
    const auto result = sign_with("limits: 1\n", marker, signing_key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error_message(message));
  }
}

struct ContentCase {
  std::string content;
  std::string signed_part;  // the bytes that must be signed
};

TEST(SignContent, SignsTheContentPartVerifiedByOpenssl) {
  const auto& key = test_key(2048);
  const std::string path = key.der_path.string();
  const std::string body = "a: 1\r\nb: \u00e9\r\n";
  const std::vector<ContentCase> cases = {
      {"limits: 1", "limits: 1"},
      {"limits: 1\n", "limits: 1"},
      {"\n\n  limits: 1  \n\n\n", "limits: 1"},
      {body, "a: 1\r\nb: \u00e9"},
      {"", ""},
      {" \n\t", ""},
      // An old block is never signed along, even when nobody removed it before.
      {"limits: 1\n\n---SIGNATURE---\nT0xE\n", "limits: 1"},
      {"limits: 1---SIGNATURE---T0xE---SIGNATURE---more", "limits: 1"},
  };
  std::string first_signature;
  for (const auto& [content, signed_part] : cases) {
    SCOPED_TRACE(testing::PrintToString(content));
    const auto result = sign_with(content, MARKER, path);
    ASSERT_TRUE(result) << text_of(result);
    const std::string base64 = base64_of(*result, MARKER);
    EXPECT_EQ(*result, build_signed_content(signed_part, MARKER, base64));
    EXPECT_TRUE(openssl_verifies(key, signed_part, base64));

    // 256 bytes: 344 characters ending in "==", 8 lines of 40 and one of 24.
    EXPECT_EQ(base64.size(), 344U);
    EXPECT_TRUE(base64.ends_with("=="));
    const auto lines = lines_of(split_signature(*result, MARKER).signature_text.value_or(""));
    EXPECT_EQ(lines.size(), 9U);
    EXPECT_EQ(lines.back().size(), 24U);

    // Deterministic, and signing the signed content again reproduces it byte for byte.
    EXPECT_EQ(sign_with(content, MARKER, path), result);
    EXPECT_EQ(sign_with(*result, MARKER, path), result);
    if (content == "limits: 1") first_signature = base64;
    if (signed_part == "limits: 1") {
      EXPECT_EQ(base64, first_signature);
    }
  }
}

TEST(SignContent, ResigningReproducesFileForOtherMarkers) {
  const std::string path = test_key(2048).der_path.string();
  for (const std::string& marker : std::vector<std::string>{
           "-", "== \u00abSIGN\u00c9\u00bb ==", std::string(39, '#'), std::string(41, '#')}) {
    SCOPED_TRACE(marker);
    const auto once = sign_with("x = 1\r\ny = 2\r\n", marker, path);
    ASSERT_TRUE(once) << text_of(once);
    EXPECT_EQ(sign_with(*once, marker, path), once);
  }
}

TEST(SignContent, SignaturesOfEveryKeySizeVerifyWithOpenssl) {
  struct SizeCase {
    int bits;
    std::size_t base64_length;
    std::size_t line_count;
    std::string padding;
  };
  const std::string content = "limits:\n  max: 10\n";
  for (const auto& [bits, base64_length, line_count, padding] :
       {SizeCase{2048, 344, 9, "=="}, SizeCase{3072, 512, 13, ""}, SizeCase{4096, 684, 18, "="}}) {
    SCOPED_TRACE(bits);
    const auto& key = test_key(bits);
    const auto result = sign_with(content, MARKER, key.der_path.string());
    ASSERT_TRUE(result) << text_of(result);
    const std::string base64 = base64_of(*result, MARKER);
    EXPECT_EQ(base64.size(), base64_length);
    EXPECT_EQ(base64.find('='),
              padding.empty() ? std::string::npos : base64_length - padding.size());
    EXPECT_EQ(lines_of(split_signature(*result, MARKER).signature_text.value_or("")).size(),
              line_count);
    EXPECT_TRUE(openssl_verifies(key, "limits:\n  max: 10", base64));
    EXPECT_FALSE(openssl_verifies(key, content, base64)) << "the trailing line feed is not signed";
  }
}

}  // namespace
}  // namespace kestrov::core
