#include "core/verification.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "constants.hpp"
#include "core/signature.hpp"
#include "crypto/base64.hpp"
#include "crypto/bytes.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

using crypto::SignatureCheck;

// The first of `keys` that verifies `signature` over `message`, and whether any key could check
// it at all (the signature had its modulus length).
struct KeySearch {
  const TrustedKey* verified_by = nullptr;
  bool any_checked = false;
};

KeySearch find_key(std::string_view message, crypto::ByteView signature,
                   std::span<const TrustedKey> keys) {
  KeySearch search;
  for (const TrustedKey& key : keys) {
    const SignatureCheck check = key.key.verify_sha256(crypto::bytes_of(message), signature);
    if (check == SignatureCheck::valid) {
      search.verified_by = &key;
      return search;
    }
    search.any_checked = search.any_checked || check == SignatureCheck::invalid;
  }
  return search;
}

// "the signature has 128 bytes but the key needs 256", or "... the keys need 256 or 384".
std::string length_reason(std::size_t signature_length, std::span<const TrustedKey> keys) {
  std::vector<std::size_t> lengths;
  for (const TrustedKey& key : keys) lengths.push_back(key.key.modulus_length());
  std::ranges::sort(lengths);
  lengths.erase(std::ranges::unique(lengths).begin(), lengths.end());
  std::string needed;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (i > 0) needed += i + 1 == lengths.size() ? " or " : ", ";
    needed += std::to_string(lengths[i]);
  }
  return "the signature has " + std::to_string(signature_length) + " bytes but the " +
         (keys.size() == 1 ? "key needs " : "keys need ") + needed;
}

std::string with_lf_line_ends(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
      converted.push_back(text[i]);
  }
  return converted;
}

// Without a line of Base64 after the marker there is nothing to check a key against; the words
// say whether anything stands there at all.
verdict::BadSignature no_block(std::string_view signature_text) {
  if (remove_white_space(signature_text).empty()) return {"the signature block is empty"};
  return {"the signature block is not Base64"};
}

Verdict judge(std::string_view content_part, const SignatureBlock& block,
              std::span<const TrustedKey> keys) {
  // Text past the block would otherwise read as part of a file that verifies, covered by nothing.
  if (block.text_after) {
    return verdict::BadSignature{"text after the signature block is not covered by the signature"};
  }
  const std::optional<std::string> signature = crypto::base64_decode(block.base64);
  if (!signature) return verdict::BadSignature{"the signature block is not Base64"};

  const crypto::ByteView signature_bytes = crypto::bytes_of(*signature);
  const KeySearch search = find_key(content_part, signature_bytes, keys);
  if (search.verified_by != nullptr) return verdict::Authentic{search.verified_by->fingerprint};
  if (!search.any_checked) return verdict::BadSignature{length_reason(signature->size(), keys)};

  // Checkouts that turn LF into CR LF (git's autocrlf) are the usual way a file signed on one
  // machine stops verifying on another. Say so, but the file as it stands still fails.
  if (content_part.find("\r\n") != std::string_view::npos &&
      find_key(with_lf_line_ends(content_part), signature_bytes, keys).verified_by != nullptr) {
    return verdict::BadSignature{
        "the text has CR LF line ends and verifies with LF ones: was it converted on checkout?"};
  }
  return verdict::BadSignature{
      "the text changed after signing, or it was signed by a key not given"};
}

}  // namespace

Verification verify_content(std::string_view content, std::string_view marker,
                            std::span<const TrustedKey> keys) {
  SplitContent split = split_signature(content, marker);
  if (!split.signature_text) return {std::move(split.content_part), verdict::NotSigned{}};
  const std::optional<SignatureBlock> block = read_signature_block(content, marker);
  Verdict verdict =
      block ? judge(split.content_part, *block, keys) : Verdict(no_block(*split.signature_text));
  return {std::move(split.content_part), std::move(verdict)};
}

int verdict_status(const Verdict& verdict) {
  return std::holds_alternative<verdict::Authentic>(verdict) ? 0 : STATUS_NOT_AUTHENTIC;
}

std::string_view verdict_word(const Verdict& verdict) {
  if (std::holds_alternative<verdict::Authentic>(verdict)) return "ok";
  if (std::holds_alternative<verdict::BadSignature>(verdict)) return "bad-signature";
  return "not-signed";
}

std::string verdict_reason(const Verdict& verdict, std::string_view marker) {
  if (std::holds_alternative<verdict::Authentic>(verdict)) return "";
  if (const auto* bad = std::get_if<verdict::BadSignature>(&verdict)) return bad->reason;
  return "no '" + std::string(marker) + "' in the file";
}

ColoredText verdict_line(std::string_view file, const Verdict& verdict, std::string_view marker) {
  const std::string line = text::display_line(file);
  if (const auto* authentic = std::get_if<verdict::Authentic>(&verdict)) {
    return {line + ": OK (key " + authentic->fingerprint + ")", Color::green};
  }
  if (const auto* bad = std::get_if<verdict::BadSignature>(&verdict)) {
    return {line + ": BAD SIGNATURE (" + bad->reason + ")", Color::red};
  }
  // The marker comes from the configuration, so it is shown escaped (verdict_reason keeps it as
  // it is, for the JSON report, whose strings escape it their own way).
  return {line + ": NOT SIGNED (no '" + text::display_line(marker) + "' in the file)", Color::red};
}

}  // namespace kestrov::core
