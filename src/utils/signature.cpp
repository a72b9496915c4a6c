/*
 * Hands content through unchanged, reporting no signature when splitting and adding none when
 * building.
 */
#include "utils/signature.hpp"

namespace kestrov::utils {

// The result views the caller's buffer, which must outlive it.
std::string_view trim(std::string_view text) { return text; }

SplitContent split_signature(std::string_view content, std::string_view marker) {
  (void)marker;
  return {std::string(content), std::nullopt};
}

std::string build_signed_content(std::string_view content_part, std::string_view marker,
                                 std::string_view signature) {
  (void)marker, (void)signature;
  return std::string(content_part);
}

}  // namespace kestrov::utils
