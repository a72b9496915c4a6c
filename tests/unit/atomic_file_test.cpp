/*
 * Exercises replace_file and StagedFile against a real directory under /tmp, checking content,
 * mode, links and leftovers. replace_file does its work in one call and returns 0 or an errno
 * value; a staged file is written by create(), gets its name from place() and can be taken back
 * with withdraw(). After most operations a test compares the whole set of names in the directory,
 * so a temporary file left behind fails it just as wrong content does.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files.hpp"

namespace kestrov::platform {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrov-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // An unreadable file turns into a marker that no test expects, so the comparison fails with a
  // telling value instead of throwing.
  std::string read(const std::string& name) const { return read_file(path(name)).value_or("<unreadable>"); }
  // Lists one level only, but includes names that start with a dot, which is how hidden temporary
  // files are noticed.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.insert(entry.path().filename().string());
    return found;
  }
  // stat follows links, so for a link this is the mode of its target. The mask drops the file type
  // bits and keeps the permission bits.
  static mode_t mode_of(const std::string& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(ReplaceFile, NewFileGetsTheDataAndTheUmaskMode) {
  // The umask belongs to the whole process, so it is put back before the checks. Here 0666 without
  // the bits of 027 leaves 0640.
  const mode_t old_mask = ::umask(027);
  EXPECT_EQ(replace_file(path("new"), "a\nb"), 0);
  ::umask(old_mask);
  EXPECT_EQ(read("new"), "a\nb");
  EXPECT_EQ(mode_of(path("new")), 0640u);
  EXPECT_EQ(names(), std::set<std::string>{"new"});
}

TEST_F(ReplaceFile, ExistingFileKeepsItsModeAndLosesItsOldBytes) {
  // The first content is far longer than the second: were the old bytes merely overwritten, 995
  // x's would follow "short".
  ASSERT_EQ(replace_file(path("f"), std::string(1000, 'x')), 0);
  // An unusual mode that a common umask would not produce for a new file, so finding it again
  // shows it came from the old one.
  ASSERT_EQ(::chmod(path("f").c_str(), 0604), 0);
  EXPECT_EQ(replace_file(path("f"), "short"), 0);
  EXPECT_EQ(read("f"), "short");
  EXPECT_EQ(mode_of(path("f")), 0604u);
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

TEST_F(ReplaceFile, ReplacesTheTargetOfALinkChainAndKeepsTheLinks) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(replace_file(path("sub/real"), "old"), 0);
  fs::create_symlink("real", dir_ / "sub" / "inner");   // relative to its own directory
  fs::create_symlink("sub/inner", dir_ / "outer");
  // Resolves outer to sub/inner, then inner to sub/real. Taking "real" relative to the top
  // directory instead would create a stray file there, which the check of names() would show.
  EXPECT_EQ(replace_file(path("outer"), "new"), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "outer"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "inner"));
  EXPECT_EQ(read("sub/real"), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"outer", "sub"}));
}

TEST_F(ReplaceFile, DanglingLinkCreatesItsTarget) {
  fs::create_symlink("target", dir_ / "link");
  EXPECT_EQ(replace_file(path("link"), "data"), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read("target"), "data");
}

TEST_F(ReplaceFile, FailuresGiveTheSystemErrorAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "d");
  fs::create_symlink("d", dir_ / "to_d");
  // A directory is refused whether named directly, through a link or with a trailing slash.
  EXPECT_EQ(replace_file(path("d"), "x"), EISDIR);
  EXPECT_EQ(replace_file(path("to_d"), "x"), EISDIR);
  EXPECT_EQ(replace_file(path("missing/f"), "x"), ENOENT);
  EXPECT_EQ(replace_file(path("d/"), "x"), EISDIR);
  // A link to itself never resolves.
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_EQ(replace_file(path("loop"), "x"), ELOOP);
  // names() does not descend into d, so a temporary file left inside it needs this separate check.
  EXPECT_TRUE(fs::is_empty(dir_ / "d"));
  EXPECT_EQ(names(), (std::set<std::string>{"d", "to_d", "loop"}));
}

// A name so long that no temporary name can be formed beside it: written in place instead.
TEST_F(ReplaceFile, FallsBackToWritingInPlaceWithoutATemporaryFile) {
  const std::string name(250, 'n');
  // The second write is shorter than the first, so writing in place also has to cut off the old
  // tail.
  ASSERT_EQ(replace_file(path(name), "old old old"), 0);
  EXPECT_EQ(replace_file(path(name), "new"), 0);
  EXPECT_EQ(read(name), "new");
  EXPECT_EQ(names(), std::set<std::string>{name});
}

TEST_F(ReplaceFile, DeviceIsWrittenToNotReplaced) {
  EXPECT_EQ(replace_file("/dev/null", "discarded"), 0);
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  // Renaming a temporary file over the device would leave a regular file here.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A write cut short by the file size limit fails with EFBIG; the old file is untouched and the
// temporary file is gone. Runs in a child so the limit does not reach the test binary.
TEST_F(ReplaceFile, WriteThatFailsPartWayKeepsTheOldFile) {
  ASSERT_EQ(replace_file(path("f"), "old content"), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Ignoring SIGXFSZ makes the oversized write return EFBIG instead of killing the child. _exit
  // then hands that number to the parent without running the child's copy of the test's cleanup,
  // which would delete the shared directory.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 100000 bytes against a limit of 4096: the write starts, then fails.
    const struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(replace_file(path("f"), std::string(100000, 'n')));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_EQ(read("f"), "old content");
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

// New files given their name only when whole: the fixture's directory serves them too.
using StagedFileTest = ReplaceFile;

TEST_F(StagedFileTest, ModeIsExactForOwnerOnlyAndUmaskedOtherwise) {
  // With no umask, 0600 can only come from the owner-only argument, and the other file shows the
  // full 0666. The mask is restored before place(), so the modes must already be settled by
  // create().
  const mode_t old_mask = ::umask(0);
  auto secret = StagedFile::create(path("key"), "secret", true, false);
  auto open = StagedFile::create(path("key.pub"), "public", false, false);
  ::umask(old_mask);
  ASSERT_TRUE(secret && open);
  EXPECT_EQ(names().size(), 2u);  // staged under hidden temporary names, not yet in place
  EXPECT_EQ(secret->place(), 0);
  EXPECT_EQ(open->place(), 0);
  EXPECT_EQ(mode_of(path("key")), 0600u);
  EXPECT_EQ(mode_of(path("key.pub")), 0666u);
  EXPECT_EQ(read("key"), "secret");
  EXPECT_EQ(names(), (std::set<std::string>{"key", "key.pub"}));
}

// Without replace, a name taken when place() runs is never replaced, even when it was free at
// create(), and even when it is only a dangling link.
TEST_F(StagedFileTest, NewNameNeverReplacesWhatAppearedMeanwhile) {
  fs::create_symlink("nowhere", dir_ / "link");
  for (const std::string name : {"late", "link"}) {
    // create() succeeds even for "link", whose name is taken already; the refusal comes from
    // place().
    auto staged = StagedFile::create(path(name), "new", true, false);
    ASSERT_TRUE(staged);
    if (name == "late") {
      ASSERT_EQ(replace_file(path("late"), "made meanwhile"), 0);
    }
    EXPECT_EQ(staged->place(), EEXIST) << name;
  }
  EXPECT_EQ(read("late"), "made meanwhile");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(names(), (std::set<std::string>{"late", "link"}));
}

TEST_F(StagedFileTest, ReplaceFollowsLinksAndWithdrawUndoes) {
  ASSERT_EQ(replace_file(path("real"), "old"), 0);
  fs::create_symlink("real", dir_ / "link");
  auto staged = StagedFile::create(path("link"), "new", true, true);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->place(), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read("real"), "new");
  EXPECT_EQ(mode_of(path("real")), 0600u);
  // Withdrawing removes the placed file and does not bring back the old content, so "real" is gone
  // and the link dangles.
  EXPECT_EQ(staged->withdraw(), 0);
  EXPECT_EQ(names(), std::set<std::string>{"link"});
}

TEST_F(StagedFileTest, FailuresAndUnplacedFilesLeaveNothing) {
  // A missing parent directory already fails create(), whereas a directory in the target's place
  // is only reported by place(). The inner blocks end each staged file's life before the names are
  // checked.
  EXPECT_EQ(StagedFile::create(path("missing/key"), "x", true, false).error(), ENOENT);
  { EXPECT_TRUE(StagedFile::create(path("key"), "x", true, false)); }
  fs::create_directory(dir_ / "d");
  {
    auto onto_directory = StagedFile::create(path("d"), "x", true, true);
    ASSERT_TRUE(onto_directory);
    EXPECT_EQ(onto_directory->place(), EISDIR);
    EXPECT_EQ(onto_directory->withdraw(), 0);  // nothing was placed, so nothing is removed
  }
  EXPECT_EQ(names(), std::set<std::string>{"d"});
}

}  // namespace
}  // namespace kestrov::platform
