// The repository's limit files as the configuration names them (`limit_files`): finding every
// one of them for a run given no FILE, and telling which of them a change touches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/message.hpp"

namespace kestrov::core {

// Where a configuration file is, as a run needs it to name the files below it.
struct ConfigPlace {
  // The configuration file's path as the run has it (the -c value, or the default file).
  std::string file;
  // The working directory, when it is known: relative paths are taken from it.
  std::optional<std::string> working_directory;

  // From the run's ConfigPath: its path, and the directory of its default file, which is the
  // working directory at start. Fails as ConfigPath::path() fails.
  static Result<ConfigPlace> of(const ConfigPath& config_file);
};

// Every regular file below the configuration's directory that a pattern of `patterns`
// (limit_files, already checked by the reader) matches, each once, sorted bytewise, and named
// as a user would type it from the working directory: "limits/a.txt" for a configuration in the
// working directory, "sub/limits/a.txt" for `-c sub/limits-config.yaml`, "/srv/r/limits/a.txt"
// for `-c /srv/r/limits-config.yaml` (the directory as given). The walk leaves out
// ".git", directories no pattern can reach and links to directories. Fails with "No file matches
// limit_files pattern 'P'" (or "patterns 'P', 'Q'", naming each that matched nothing), or with
// "Failed to list limit files: DIR: <system error>".
Result<std::vector<std::string>> find_limit_files(std::span<const std::string> patterns,
                                                  const ConfigPlace& place);

// What a change means for the limit files: the changed paths that are limit files, or, when
// the change touches what judges them all, every limit file.
struct ChangeScope {
  bool everything = false;
  // When not `everything`: the changed paths that `limit_files` matches, as given, sorted and
  // each once.
  std::vector<std::string> files;
  friend bool operator==(const ChangeScope&, const ChangeScope&) = default;
};

// Sorts `changed` (paths as given, from the working directory) into what must be checked. A
// path is compared by its place, whatever way it is written ("./a", "b/../a" and an absolute
// path are one file). Every limit file is to be checked when one of them is the validator
// script, the configuration file, a `signing_key` file or the public key beside it (KEY.pub, which
// verify trusts for an encrypted signing key), one of `public_keys` or one of `keys` (those
// given on the command line); a changed path that `limit_files` (which `config` must have)
// matches below the configuration's directory is checked itself; any other path is left alone.
ChangeScope scope_of_change(const Config& config, const ConfigPlace& place,
                            std::span<const std::string> changed,
                            std::span<const std::string> keys);

}  // namespace kestrov::core
