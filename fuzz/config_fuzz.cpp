// Maps arbitrary configuration texts onto Config. The reader checks UTF-8 before it parses, so
// only UTF-8 texts reach the mapping here too. Every text must give a Config or a reason, never
// a crash, a leak or undefined behaviour, and the same text must always give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kestrov::text::is_valid_utf8(text)) return -1;
  const auto config = kestrov::core::parse_config(text);
  if (!config && config.error().empty()) std::abort();
  if (kestrov::core::parse_config(text) != config) std::abort();
  return 0;
}
