// Deciding whether a signed limit file is authentic: its signature block must be Base64 of a
// signature by one of the trusted keys over exactly the content part, as signing made it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/message.hpp"
#include "core/public_keys.hpp"

namespace kestrov::core {

namespace verdict {
// A trusted key verifies the signature; `fingerprint` is that key's fingerprint_text.
struct Authentic {
  std::string fingerprint;
  friend bool operator==(const Authentic&, const Authentic&) = default;
};
// The marker does not occur in the file.
struct NotSigned {
  friend bool operator==(const NotSigned&, const NotSigned&) = default;
};
// There is a signature block, but it does not make the file authentic; `reason` says what to
// check.
struct BadSignature {
  std::string reason;
  friend bool operator==(const BadSignature&, const BadSignature&) = default;
};
}  // namespace verdict

using Verdict = std::variant<verdict::Authentic, verdict::NotSigned, verdict::BadSignature>;

struct Verification {
  std::string content_part;  // the bytes that the signature is over, whatever the verdict
  Verdict verdict;
};

// Splits `content` at `marker` and checks the signature block (read_signature_block): nothing but
// white space may follow it, and its lines joined must be strict standard Base64 of exactly a
// key's modulus length, and an RSASSA-PKCS1-v1_5 SHA-256 signature of the content part's bytes
// by one of `keys` (the first that verifies is named). Never changes the bytes to make them pass: a
// file whose CR LF line ends were made from LF ones fails, with a reason that says so.
Verification verify_content(std::string_view content, std::string_view marker,
                            std::span<const TrustedKey> keys);

// 0 for an authentic file, else STATUS_NOT_AUTHENTIC.
int verdict_status(const Verdict& verdict);

// The word of a JSON report for the verdict: "ok", "not-signed" or "bad-signature".
std::string_view verdict_word(const Verdict& verdict);

// Why a file is not authentic: "no 'MARKER' in the file", or the bad signature's reason; empty
// for an authentic file.
std::string verdict_reason(const Verdict& verdict, std::string_view marker);

// The report line of a file, without a line feed: "FILE: OK (key sha256:...)" in green,
// "FILE: NOT SIGNED (no 'MARKER' in the file)" or "FILE: BAD SIGNATURE (reason)" in red.
ColoredText verdict_line(std::string_view file, const Verdict& verdict, std::string_view marker);

}  // namespace kestrov::core
