// Keeping every output of a run off its keys: a signed file, a template or a public key written
// over a private key destroys it, and one written over a trusted public key changes what is
// trusted. A key is told by the file it is, not by its name, so that a second name (a link, a
// path spelt another way) does not get past the check.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/message.hpp"

namespace kestrov::core {

// The configured signing key, then every configured public key.
std::vector<std::string> configured_keys(const Config& config);

// Refuses `destination` when it is the same file as one of `keys` (same device and inode,
// symbolic links followed), with "Refusing to write over the key DESTINATION", the name as the
// user gave it. A destination or a key that does not exist yet cannot be the same file.
Result<void> refuse_key_destination(const std::string& destination,
                                    std::span<const std::string> keys);

}  // namespace kestrov::core
