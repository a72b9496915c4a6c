#include "os/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "os_results.hpp"
#include "scratch_dir.hpp"

namespace kestrov::os {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// Missing is what no file can be found under; a failure to look is kept apart from it.
TEST(LookUpPath, TellsAMissingFileFromAFailureToLook) {
  const ScratchDir scratch;
  const std::string file = scratch.file("file", "");
  fs::create_symlink("nowhere", scratch.path() / "dangling");
  fs::create_symlink("loop", scratch.path() / "loop");
  EXPECT_EQ(look_up_path(file), true);
  EXPECT_EQ(look_up_path(scratch.path().string()), true);
  EXPECT_EQ(look_up_path((scratch.path() / "missing").string()), false);
  EXPECT_EQ(look_up_path((scratch.path() / "dangling").string()), false);
  EXPECT_EQ(look_up_path(file + "/below"), false);
  EXPECT_EQ(look_up_path((scratch.path() / "loop").string()).error(), Errno{ELOOP});
  EXPECT_EQ(look_up_path(std::string(5000, 'n')).error(), Errno{ENAMETOOLONG});
}

}  // namespace
}  // namespace kestrov::os
