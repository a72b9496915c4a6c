// The configuration file: locating, reading and mapping its YAML onto `Config`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"

namespace kestrov::core {

struct Config {
  // Empty when the configuration was read for a command that runs no validator and names none.
  std::string schema_validator;
  std::optional<std::string> signature_start;
  std::optional<std::string> template_generator;
  std::optional<std::string> signing_key;
  // The public keys that `verify` trusts when none is given on the command line: one path, or a
  // sequence of at least one, none of them empty.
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

// Whether a command needs `schema_validator`: those that validate (sign, template, check) refuse a
// configuration without it; those that only verify or hand out keys take one without it, so that
// a machine that only checks signatures needs no validator script.
enum class Validator { required, optional };

// Reads the file that `config_file` leads to. "Config file does not exist" only when there is no
// such file; a failure to look at it is "Failed to read config file: " and the reason.
Result<Config> read_config(const ConfigPath& config_file,
                           Validator validator = Validator::required);

// The configuration when one is present: the file given on the command line (which must then
// exist), else the default file when it exists; nullopt when neither is there, or when the
// default is unknown. For commands that can do without one; a default file that is there but
// cannot be looked at or read is an error, as in read_config.
Result<std::optional<Config>> read_config_if_present(const ConfigPath& config_file,
                                                     Validator validator = Validator::required);

// For a command that needs no configuration but takes what one adds (verify with keys given): as
// read_config_if_present, but a default file that is there and cannot be read (a directory, no
// permission) counts as none. A default file that was read must still hold a valid
// configuration, and a failure to look at it (an I/O error) is still an error.
Result<std::optional<Config>> read_config_if_readable(const ConfigPath& config_file,
                                                      Validator validator);

// Maps a configuration text onto `Config`; the error is the reason after
// "Failed to parse config file: ".
std::expected<Config, std::string> parse_config(std::string_view text,
                                                Validator validator = Validator::required);

}  // namespace kestrov::core
