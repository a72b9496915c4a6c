// A file of our own in a temporary directory, created exclusively and removed when its owner
// goes out of scope, whatever path it takes out, or when a signal ends the run.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "os/signal_cleanup.hpp"

namespace kestrov::os {

class TempFile {
 public:
  // Creates a new file named `prefix` + 12 random letters and digits + `suffix` in `directory`,
  // readable and writable by the owner only (mode 0600), holding `content`. The name is never
  // one that exists already: on a collision another is drawn. The error is an errno value.
  static std::expected<TempFile, int> create(const std::string& directory, std::string_view prefix,
                                             std::string_view suffix, std::string_view content);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file; a failure to do so is ignored.
  ~TempFile();

  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path);
  std::string path_;
  RemoveOnSignal removal_;  // withdrawn after the destructor has removed the file
};

// The directory for temporary files: TMPDIR when it is set and not empty, else "/tmp".
std::string temp_directory();

// `count` characters drawn uniformly from A-Z, a-z and 0-9 with the system random source.
// The error is an errno value.
std::expected<std::string, int> random_name_part(std::size_t count);

}  // namespace kestrov::os
