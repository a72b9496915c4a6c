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
  // The repository's limit files: glob patterns (text/glob.hpp), relative to the directory of
  // the configuration file; one, or a sequence of at least one. Each is checked as it is read:
  // none is absolute or leaves that directory.
  std::optional<std::vector<std::string>> limit_files{};
  friend bool operator==(const Config&, const Config&) = default;
};

// Which configuration file a run reads: the one named on the command line, else the default
// file. The default is formed once, at start, so that no later change of directory moves it; a
// default that could not be formed keeps its failure, reported only when the default is needed,
// so that help and version still work where the working directory is gone.
struct ConfigPath {
  std::optional<std::string> given;
  Result<std::string> default_file;

  // `given`, else the default file or why it is unknown.
  Result<std::string> path() const;

  friend bool operator==(const ConfigPath&, const ConfigPath&) = default;
};

// The working directory at this moment joined with CONFIG_FILE_NAME, or "Failed to determine
// the current directory: " and why not.
Result<std::string> default_config_file();

// Reads the file that `config_file` leads to.
Result<Config> read_config(const ConfigPath& config_file);

// Maps a configuration text onto `Config`; the error is the reason after
// "Failed to parse config file: ".
std::expected<Config, std::string> parse_config(std::string_view text);

}  // namespace kestrov::core
