/*
 * Checks list_files against real directory trees built in a fresh scratch directory by each test.
 * Successful listings go through sorted_files, which takes the root and a callback deciding which
 * directories are entered, and are compared as paths relative to that root. The error cases call
 * list_files directly, because they need the failing path and errno.
 */
#include "os/file_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace kestrov::os {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// Sorting makes the comparisons independent of the order in which entries are found. A failed
// listing is recorded as a test failure and yields an empty vector, so the missing value is never
// dereferenced.
std::vector<std::string> sorted_files(const std::string& root, const EnterDirectory& enter) {
  auto files = list_files(root, enter);
  EXPECT_TRUE(files.has_value());
  if (!files) return {};
  std::ranges::sort(*files);
  return *files;
}

const EnterDirectory EVERYWHERE = [](std::string_view) { return true; };

TEST(ListFiles, NamesRegularFilesAtEveryDepth) {
  ScratchDir scratch;
  const auto root = scratch.path().string();
  scratch.file("a.txt", "");
  scratch.file("limits/b.txt", "");
  scratch.file("limits/eu/west/c.txt", "");
  scratch.file("limits/.hidden", "");
  scratch.file("name with spaces/d.txt", "");
  scratch.dir("empty");
  EXPECT_EQ(sorted_files(root, EVERYWHERE),
            (std::vector<std::string>{"a.txt", "limits/.hidden", "limits/b.txt",
                                      "limits/eu/west/c.txt", "name with spaces/d.txt"}));
}

TEST(ListFiles, LeavesOutGitAndWhatTheCallerPrunes) {
  ScratchDir scratch;
  const auto root = scratch.path().string();
  scratch.file(".git/config", "");
  scratch.file("limits/a.txt", "");
  scratch.file("docs/b.txt", "");
  scratch.file("docs/deep/c.txt", "");
  // Records each path offered to the callback. Neither .git nor docs/deep may show up: the first
  // is skipped without asking, the second lies below the refused docs.
  std::vector<std::string> asked;
  const auto files = sorted_files(root, [&](std::string_view path) {
    asked.emplace_back(path);
    return path != "docs";
  });
  EXPECT_EQ(files, (std::vector<std::string>{"limits/a.txt"}));
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"docs", "limits"}));
}

TEST(ListFiles, FollowsLinksToFilesButNotToDirectories) {
  ScratchDir scratch;
  const auto root = scratch.dir("tree");
  scratch.file("outside/secret.txt", "");
  scratch.file("tree/real.txt", "");
  fs::create_symlink(scratch.path() / "tree" / "real.txt", scratch.path() / "tree" / "link.txt");
  fs::create_symlink(scratch.path() / "outside", scratch.path() / "tree" / "linked-dir");
  // Points back at the tree's own root, so following directory links would descend into the same
  // files again.
  fs::create_symlink(scratch.path() / "tree", scratch.path() / "tree" / "loop");
  fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "tree" / "dangling.txt");
  ASSERT_EQ(::mkfifo((scratch.path() / "tree" / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(sorted_files(root, EVERYWHERE), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(ListFiles, AMissingRootIsAnError) {
  ScratchDir scratch;
  const std::string root = (scratch.path() / "missing").string();
  const auto files = list_files(root, EVERYWHERE);
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), (TreeError{root, Errno{ENOENT}}));
}

TEST(ListFiles, AnUnreadableDirectoryIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ScratchDir scratch;
  const auto root = scratch.path().string();
  scratch.file("locked/a.txt", "");
  ::chmod((scratch.path() / "locked").c_str(), 0);
  const auto files = list_files(root, EVERYWHERE);
  ::chmod((scratch.path() / "locked").c_str(), 0700);
  // The mode is already restored here, since a failed assertion returns from the test at once.
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), (TreeError{root + "/locked", Errno{EACCES}}));
}

}  // namespace
}  // namespace kestrov::os
