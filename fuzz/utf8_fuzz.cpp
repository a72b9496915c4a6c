// Checks the strict UTF-8 checker against a reference built another way: instead of the table
// of byte ranges per lead byte, the reference decodes the smallest and the largest scalar value
// that a prefix could still become and asks whether a valid one lies in between. The first
// fault, its start and its length (the longest prefix that could still have begun a valid
// character, or "incomplete" when the input ends inside it) must agree. The streaming checker,
// fed the same bytes in pieces as a child's output arrives, must find the same fault too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "text/utf8.hpp"

namespace {

// The length of the sequence that `lead` announces, or 0 for a byte that cannot lead one.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

// Whether the `k` bytes at `p` (a lead announcing `n` bytes and k-1 continuation bytes) can
// still be completed to the shortest encoding of a Unicode scalar value.
bool completable(const unsigned char* p, std::size_t k, std::size_t n) {
  for (std::size_t i = 1; i < k; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  const unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::uint32_t low = p[0] & lead_bits[n];
  std::uint32_t high = low;
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint32_t byte = i < k ? (p[i] & 0x3Fu) : 0;
    low = (low << 6) | byte;
    high = (high << 6) | (i < k ? byte : 0x3Fu);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::uint32_t largest[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  if (low < smallest[n]) low = smallest[n];
  if (high > largest[n]) high = largest[n];
  if (low > high) return false;
  // The interval must not lie wholly among the surrogates.
  return !(low >= 0xD800 && high <= 0xDFFF);
}

std::optional<kestrov::text::Utf8Error> reference(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = announced_length(bytes[i]);
    if (n == 1) {
      ++i;
      continue;
    }
    if (n == 0) return kestrov::text::Utf8Error{i, 1};
    std::size_t k = 0;  // the longest prefix that can still be completed
    while (k < n && i + k < text.size() && completable(bytes + i, k + 1, n)) ++k;
    if (k == n) {
      i += n;
      continue;
    }
    if (k > 0 && i + k == text.size()) return kestrov::text::Utf8Error{i, std::nullopt};
    return kestrov::text::Utf8Error{i, k == 0 ? 1 : k};
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto found = kestrov::text::find_utf8_error(text);
  if (found != reference(text)) std::abort();
  kestrov::text::Utf8Checker checker;
  const std::size_t piece = size > 0 ? data[0] % 7 + 1 : 1;
  for (std::size_t at = 0; at < size; at += piece) checker.feed(text.substr(at, piece));
  if (checker.finish() != found) std::abort();
  if (found) (void)kestrov::text::describe(*found);
  return 0;
}
