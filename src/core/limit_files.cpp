#include "core/limit_files.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/keygen.hpp"
#include "core/signing_key.hpp"
#include "os/file_tree.hpp"
#include "os/files.hpp"
#include "text/display.hpp"
#include "text/glob.hpp"

namespace kestrov::core {
namespace {

// `path` as its text places it: taken from `working_directory` when relative and that is known,
// with empty and "." components dropped and each ".." taking away the component before it. No
// link is looked up, so a path that does not exist (a removed file) still has its place.
std::string normal_path(std::string_view path,
                        const std::optional<std::string>& working_directory) {
  std::string full;
  if (!path.starts_with('/') && working_directory) full = *working_directory + "/";
  full += path;
  const bool absolute = full.starts_with('/');
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  std::string normal = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += '/';
    normal += parts[i];
  }
  return normal.empty() ? "." : normal;
}

// The rest of the normal path `path` below the normal directory `directory`; nullopt when it is
// not below it.
std::optional<std::string> below(const std::string& path, const std::string& directory) {
  if (directory == ".") {
    if (path.starts_with('/') || path == ".." || path.starts_with("../") || path == ".")
      return std::nullopt;
    return path;
  }
  const std::string start = directory == "/" ? "/" : directory + "/";
  if (!path.starts_with(start) || path.size() == start.size()) return std::nullopt;
  return path.substr(start.size());
}

// What the names of the files below the configuration's directory start with: nothing for the
// working directory (where the default configuration file is), else that directory as the run
// was given it, with a slash, so that a name reads as the user wrote the configuration's path.
std::string name_prefix(const ConfigPlace& place) {
  const std::string directory = os::directory_of(place.file);
  if (directory == ".") return "";
  if (place.working_directory && directory.starts_with('/') &&
      normal_path(directory, std::nullopt) == normal_path(*place.working_directory, std::nullopt)) {
    return "";
  }
  return directory.ends_with('/') ? directory : directory + "/";
}

std::vector<text::Glob> globs_of(std::span<const std::string> patterns) {
  std::vector<text::Glob> globs;
  for (const std::string& pattern : patterns) {
    // The reader has refused every pattern that does not parse.
    if (auto glob = text::Glob::parse(pattern)) globs.push_back(std::move(*glob));
  }
  return globs;
}

}  // namespace

Result<ConfigPlace> ConfigPlace::of(const ConfigPath& config_file) {
  auto file = config_file.path();
  if (!file) return std::unexpected(file.error());
  ConfigPlace place{std::move(*file), std::nullopt};
  if (config_file.default_file)
    place.working_directory = os::directory_of(*config_file.default_file);
  return place;
}

Result<std::vector<std::string>> find_limit_files(std::span<const std::string> patterns,
                                                  const ConfigPlace& place) {
  const std::vector<text::Glob> globs = globs_of(patterns);
  const auto listed = os::list_files(os::directory_of(place.file), [&](std::string_view directory) {
    return std::ranges::any_of(
        globs, [&](const text::Glob& glob) { return glob.may_match_below(directory); });
  });
  if (!listed) {
    return std::unexpected(error_message(
        "Failed to list limit files: " + text::display_line(listed.error().directory) + ": " +
        os::system_error_text(listed.error().error)));
  }

  const std::string prefix = name_prefix(place);
  std::vector<bool> used(globs.size(), false);
  std::vector<std::string> found;
  for (const std::string& file : *listed) {
    bool matched = false;
    for (std::size_t i = 0; i < globs.size(); ++i) {
      if (!globs[i].matches(file)) continue;
      used[i] = true;
      matched = true;
    }
    if (matched) found.push_back(prefix + file);
  }

  std::string unmatched;
  std::size_t unmatched_count = 0;
  for (std::size_t i = 0; i < globs.size() && i < patterns.size(); ++i) {
    if (used[i]) continue;
    unmatched += (unmatched.empty() ? "'" : ", '") + text::display_line(patterns[i]) + "'";
    ++unmatched_count;
  }
  if (unmatched_count > 0) {
    return std::unexpected(error_message("No file matches limit_files pattern" +
                                         std::string(unmatched_count > 1 ? "s " : " ") +
                                         unmatched));
  }
  std::ranges::sort(found);
  return found;
}

ChangeScope scope_of_change(const Config& config, const ConfigPlace& place,
                            std::span<const std::string> changed,
                            std::span<const std::string> keys) {
  const auto normal = [&](std::string_view path) {
    return normal_path(path, place.working_directory);
  };
  std::set<std::string> judges = {normal(config.schema_validator), normal(place.file)};
  if (config.signing_key && key_route(*config.signing_key) == KeyRoute::file) {
    judges.insert(normal(*config.signing_key));
    // verify trusts the public key beside an encrypted signing key in its place.
    judges.insert(normal(public_key_path(*config.signing_key)));
  }
  for (const std::string& key : config.public_keys.value_or(std::vector<std::string>{}))
    judges.insert(normal(key));
  for (const std::string& key : keys) judges.insert(normal(key));

  const std::string directory = normal(os::directory_of(place.file));
  const std::vector<text::Glob> globs =
      globs_of(config.limit_files.value_or(std::vector<std::string>{}));
  ChangeScope scope;
  for (const std::string& path : changed) {
    const std::string full = normal(path);
    if (judges.contains(full)) return ChangeScope{true, {}};
    const auto relative = below(full, directory);
    if (relative && std::ranges::any_of(
                        globs, [&](const text::Glob& glob) { return glob.matches(*relative); })) {
      scope.files.push_back(path);
    }
  }
  std::ranges::sort(scope.files);
  scope.files.erase(std::ranges::unique(scope.files).begin(), scope.files.end());
  return scope;
}

}  // namespace kestrov::core
