#include "core/verification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "constants.hpp"
#include "core/signature.hpp"
#include "test_keys.hpp"

namespace kestrov::core {
namespace {

using testing_keys::openssl_fingerprint;
using testing_keys::openssl_signature;
using testing_keys::test_key;
using testing_keys::TestKey;

const std::string MARKER = "---SIGNATURE---";
const std::string CHANGED = "the text changed after signing, or it was signed by a key not given";
const std::string TEXT_AFTER = "text after the signature block is not covered by the signature";

TrustedKey trusted(const TestKey& key) {
  auto read = read_public_key(key.public_pem.string());
  if (!read) ADD_FAILURE() << read.error().text;
  return {key.public_pem.string(), *read, fingerprint_text(*read)};
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string with_char(std::string text, std::size_t index, char c) {
  text[index] = c;
  return text;
}

}  // namespace

namespace verdict {
void PrintTo(const Authentic& v, std::ostream* out) {
  *out << "Authentic(" << v.fingerprint << ")";
}
void PrintTo(const NotSigned&, std::ostream* out) { *out << "NotSigned"; }
void PrintTo(const BadSignature& v, std::ostream* out) {
  *out << "BadSignature(" << v.reason << ")";
}
}  // namespace verdict

namespace {

struct VerifyCase {
  std::string name;
  std::string file;
  std::vector<TrustedKey> keys;
  Verdict expected;
};

// Signatures made by the openssl command, so that our checking is judged against an independent
// signer; each case is a file as a user may hand it over.
TEST(VerifyContent, JudgesEachChangeToASignedFile) {
  const TrustedKey key = trusted(test_key(2048));
  const TrustedKey other_key = trusted(test_key(2048, 3));  // same size, another key
  const TrustedKey bigger = trusted(test_key(3072));
  const TrustedKey odd_size = trusted(test_key(2304));
  EXPECT_EQ(key.fingerprint, openssl_fingerprint(test_key(2048)));

  const std::string part = "alpha: 1\nbeta: 2\ngamma: 3";
  const std::string base64 = openssl_signature(test_key(2048), part);
  const std::string file = build_signed_content(part, MARKER, base64);
  const std::string block = file.substr(part.size());
  const std::string crlf_part = "alpha: 1\r\nbeta: 2";
  const std::string other_part = "alpha: 9";
  const std::string half_base64 = base64.substr(0, 172);  // 129 bytes
  const verdict::Authentic ok{key.fingerprint};

  const std::vector<VerifyCase> cases = {
      {"as signed", file, {key}, ok},
      {"laid out by hand: CR LF, indentation, long lines",
       part + "\r\n\r\n" + MARKER + "\r\n  " + base64.substr(0, 64) + "\r\n  " + base64.substr(64) +
           "\r\n",
       {key},
       ok},
      {"signed with CR LF inside",
       build_signed_content(crlf_part, MARKER, openssl_signature(test_key(2048), crlf_part)),
       {key},
       ok},
      {"rotation: the second key signed it", file, {other_key, key}, ok},
      {"first byte changed", with_char(file, 0, 'A'), {key}, verdict::BadSignature{CHANGED}},
      {"middle byte changed",
       with_char(file, part.size() / 2, '#'),
       {key},
       verdict::BadSignature{CHANGED}},
      {"last byte changed",
       with_char(file, part.size() - 1, '4'),
       {key},
       verdict::BadSignature{CHANGED}},
      {"a line removed", replaced(file, "beta: 2\n", ""), {key}, verdict::BadSignature{CHANGED}},
      {"a Base64 character changed",
       with_char(file, part.size() + 30, file[part.size() + 30] == 'A' ? 'B' : 'A'),
       {key},
       verdict::BadSignature{CHANGED}},
      {"the block of another file", other_part + block, {key}, verdict::BadSignature{CHANGED}},
      {"another key of the same size", file, {other_key}, verdict::BadSignature{CHANGED}},
      {"converted to CR LF",
       replaced(file, "\n", "\r\n"),
       {key},
       verdict::BadSignature{"the text has CR LF line ends and verifies with LF ones: was it "
                             "converted on checkout?"}},
      {"converted to CR LF and changed",
       replaced(replaced(file, "\n", "\r\n"), "beta", "BETA"),
       {key},
       verdict::BadSignature{CHANGED}},
      {"a key of another size",
       file,
       {bigger},
       verdict::BadSignature{"the signature has 256 bytes but the key needs 384"}},
      {"keys of other sizes",
       file,
       {bigger, odd_size, bigger},
       verdict::BadSignature{"the signature has 256 bytes but the keys need 288 or 384"}},
      {"cut short",
       build_signed_content(part, MARKER, half_base64),
       {key},
       verdict::BadSignature{"the signature has 129 bytes but the key needs 256"}},
      {"not Base64",
       replaced(file, base64.substr(0, 4), "*!?-"),
       {key},
       verdict::BadSignature{"the signature block is not Base64"}},
      {"padding removed",
       file.substr(0, file.size() - 2),
       {key},
       verdict::BadSignature{"the signature block is not Base64"}},
      {"empty block",
       part + "\n\n" + MARKER + "\n \n",
       {key},
       verdict::BadSignature{"the signature block is empty"}},
      {"white space after the block", file + "\n\n \t\r\n\u3000", {key}, ok},
      {"blank lines before the block",
       part + "\n\n" + MARKER + "\n\n\n" + base64 + "\n",
       {key},
       ok},
      {"a second marker and text after the block",
       file + "\n" + MARKER + "\nmax_connections: 999999",
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"a second marker alone after the block",
       file + "\n" + MARKER,
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"a line after the block",
       file + "\nmax_connections: 999999\n",
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"text after a blank line",
       file + "\n\n\n# note\n",
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"text on the block's last line", file + " x", {key}, verdict::BadSignature{TEXT_AFTER}},
      {"a Base64 line after a blank line",
       file + "\n\nQUJD",
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"a line of the block not Base64",
       replaced(file, base64.substr(40, 4), "*!?-"),
       {key},
       verdict::BadSignature{TEXT_AFTER}},
      {"text and no Base64 line after the marker",
       part + "\n\n" + MARKER + "\n---\n" + base64,
       {key},
       verdict::BadSignature{"the signature block is not Base64"}},
      {"no marker", part + "\n", {key}, verdict::NotSigned{}},
      {"another marker", replaced(file, MARKER, "---SIG---"), {key}, verdict::NotSigned{}},
  };
  for (const auto& [name, text, keys, expected] : cases) {
    SCOPED_TRACE(name);
    const Verification result = verify_content(text, MARKER, keys);
    EXPECT_EQ(result.verdict, expected);
    EXPECT_EQ(result.content_part, split_signature(text, MARKER).content_part);
    EXPECT_EQ(verdict_status(result.verdict),
              std::holds_alternative<verdict::Authentic>(expected) ? 0 : STATUS_NOT_AUTHENTIC);
  }
}

TEST(VerifyContent, ReportLines) {
  const std::string fingerprint = "sha256:" + std::string(64, 'a');
  EXPECT_EQ(verdict_line("a/f.txt", verdict::Authentic{fingerprint}, MARKER),
            (ColoredText{"a/f.txt: OK (key " + fingerprint + ")", Color::green}));
  EXPECT_EQ(verdict_line("f", verdict::NotSigned{}, "== S =="),
            (ColoredText{"f: NOT SIGNED (no '== S ==' in the file)", Color::red}));
  EXPECT_EQ(verdict_line("f", verdict::BadSignature{"why"}, MARKER),
            (ColoredText{"f: BAD SIGNATURE (why)", Color::red}));
}

}  // namespace
}  // namespace kestrov::core
