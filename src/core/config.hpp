// The configuration file: locating, reading and mapping its YAML onto `Config`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"

namespace kestrov::core {

struct Config {
  std::string schema_validator;
  std::optional<std::string> signature_start;
  std::optional<std::string> template_generator;
  std::optional<std::string> signing_key;
  // The public keys that `verify` trusts when none is given on the command line: one path, or a
  // sequence of at least one.
  std::optional<std::vector<std::string>> public_keys{};
  friend bool operator==(const Config&, const Config&) = default;
};

// Forms DEFAULT_CONFIG_FILE from the working directory at this moment: called once, first
// thing at start, so that later changes of directory do not move it. When the directory cannot
// be determined, the failure is kept and reported when the default path is needed, so that
// help and version still work.
void init_default_config_file();

// The working directory at start joined with "limits-config.yaml", or why it is unknown.
const Result<std::string>& default_config_file();

// Reads the file at `config_file`, or at DEFAULT_CONFIG_FILE when none is given.
Result<Config> read_config(const std::optional<std::string>& config_file);

// Maps a configuration text onto `Config`; the error is the reason after
// "Failed to parse config file: ".
std::expected<Config, std::string> parse_config(std::string_view text);

}  // namespace kestrov::core
