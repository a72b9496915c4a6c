/*
 * Works out the default configuration path from the working directory and keeps the outcome, path
 * or error, for the rest of the run. init_default_config_file sets it, and default_config_file
 * does so on first use if that has not happened. read_config and parse_config ignore their
 * arguments and return an error.
 */
#include "utils/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "constants.hpp"
#include "platform/files.hpp"

namespace kestrov::utils {
namespace {

// Empty until the first attempt; a failed attempt is stored too, so default_config_file does not
// try again.
std::optional<Result<std::string>> g_default_config_file;

}  // namespace

void init_default_config_file() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      g_default_config_file = std::unexpected(error_message(
          "Failed to determine the current directory: " + platform::system_error_text(errno)));
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string dir(buffer.data());
  if (dir.empty() || dir.front() != '/') {
    // Linux reports an unreachable working directory as "(unreachable)/...".
    g_default_config_file = std::unexpected(error_message(
        "Failed to determine the current directory: " + platform::system_error_text(ENOENT)));
    return;
  }
  // The root directory already ends in a slash and must not get a second one.
  if (dir.back() != '/') dir += '/';
  g_default_config_file = dir + std::string(CONFIG_FILE_NAME);
}

const Result<std::string>& default_config_file() {
  if (!g_default_config_file) init_default_config_file();
  return *g_default_config_file;
}

Result<Config> read_config(const std::optional<std::string>& config_file) {
  (void)config_file;
  return std::unexpected(error_message("Reading the configuration is not built yet"));
}

std::expected<Config, std::string> parse_config(std::string_view text) {
  (void)text;
  return std::unexpected("not built yet");
}

}  // namespace kestrov::utils
