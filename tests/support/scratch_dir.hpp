// A scratch directory for the unit tests: made fresh under the system's temporary directory
// (TMPDIR or /tmp) and removed with all it holds.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrov::testing_support {

// A fresh directory under the system's temporary directory, removed with all it holds.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrov-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // A path in the directory that no other caller gets.
  std::filesystem::path unique(std::string_view stem) {
    return path_ / (std::string(stem) + "-" + std::to_string(++counter_));
  }

  // Makes a subdirectory and returns its path.
  std::string dir(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return (path_ / name).string();
  }

  // Writes `content` to `name` (made executable when `executable`) and returns its path.
  std::string file(const std::string& name, const std::string& content,
                   bool executable = false) const {
    const auto file_path = path_ / name;
    std::filesystem::create_directories(file_path.parent_path());
    std::ofstream(file_path, std::ios::binary) << content;
    ::chmod(file_path.c_str(), executable ? 0755 : 0644);
    return file_path.string();
  }

 private:
  std::filesystem::path path_;
  int counter_ = 0;
};

}  // namespace kestrov::testing_support
