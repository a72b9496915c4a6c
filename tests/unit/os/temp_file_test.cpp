#include "os/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "child_fixtures.hpp"
#include "os/files.hpp"

namespace kestrov::os {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;

TEST(TempFile, IsPrivateHoldsTheContentAndGoesAway) {
  ScratchDir scratch;
  std::string path;
  {
    auto file = TempFile::create(scratch.path().string() + "/", "edit-", ".txt", "one\ntwo\n");
    ASSERT_TRUE(file) << system_error_text(file.error());
    path = file->path();
    EXPECT_TRUE(std::regex_match(path, std::regex(".*/kestrov-test-[^/]*/edit-[A-Za-z0-9]{12}\\.txt")))
        << path;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(path, 1 << 20), "one\ntwo\n");

    TempFile moved(std::move(*file));
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(TempFile, MissingDirectoryIsAnError) {
  ScratchDir scratch;
  auto file = TempFile::create((scratch.path() / "missing").string(), "edit-", ".txt", "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), ENOENT);
}

TEST(TempFile, NamesUseAllSixtyTwoLettersAndDigits) {
  auto name = random_name_part(6200);
  ASSERT_TRUE(name);
  std::string seen = *name;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // Each character is missing from 6200 uniform draws with a chance of about e^-100.
  EXPECT_EQ(seen, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(TempFile, DirectoryIsTmpdirWhenSetAndNotEmpty) {
  {
    ScopedEnv tmpdir("TMPDIR", "relative/dir");
    EXPECT_EQ(temp_directory(), "relative/dir");
  }
  {
    ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(temp_directory(), "/tmp");
  }
  ScopedEnv tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_directory(), "/tmp");
}

}  // namespace
}  // namespace kestrov::os
