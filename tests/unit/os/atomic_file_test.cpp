#include "os/atomic_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "failing_system_call.hpp"
#include "os/files.hpp"
#include "os_results.hpp"

namespace kestrov::os {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrov-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    return read_file(path(name), 1 << 20).value_or("<unreadable>");
  }
  std::set<std::string> names(const std::string& subdirectory = "") const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_ / subdirectory)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  static struct stat stat_of(const std::string& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info;
  }
  static mode_t mode_of(const std::string& p) { return stat_of(p).st_mode & 07777; }

  fs::path dir_;
};

TEST_F(ReplaceFile, NewFileGetsTheDataAndTheUmaskMode) {
  const mode_t old_mask = ::umask(027);
  EXPECT_EQ(replace_file(path("new"), "a\nb"), SUCCEEDED);
  ::umask(old_mask);
  EXPECT_EQ(read("new"), "a\nb");
  EXPECT_EQ(mode_of(path("new")), 0640u);
  EXPECT_EQ(names(), std::set<std::string>{"new"});
}

TEST_F(ReplaceFile, ExistingFileKeepsItsModeAndLosesItsOldBytes) {
  ASSERT_EQ(replace_file(path("f"), std::string(1000, 'x')), SUCCEEDED);
  ASSERT_EQ(::chmod(path("f").c_str(), 0604), 0);
  EXPECT_EQ(replace_file(path("f"), "short"), SUCCEEDED);
  EXPECT_EQ(read("f"), "short");
  EXPECT_EQ(mode_of(path("f")), 0604u);
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

TEST_F(ReplaceFile, ReplacesTheTargetOfALinkChainAndKeepsTheLinks) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(replace_file(path("sub/real"), "old"), SUCCEEDED);
  fs::create_symlink("real", dir_ / "sub" / "inner");  // relative to its own directory
  fs::create_symlink("sub/inner", dir_ / "outer");
  EXPECT_EQ(replace_file(path("outer"), "new"), SUCCEEDED);
  EXPECT_TRUE(fs::is_symlink(dir_ / "outer"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "inner"));
  EXPECT_EQ(read("sub/real"), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"outer", "sub"}));
}

TEST_F(ReplaceFile, DanglingLinkCreatesItsTarget) {
  fs::create_symlink("target", dir_ / "link");
  EXPECT_EQ(replace_file(path("link"), "data"), SUCCEEDED);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read("target"), "data");
}

TEST_F(ReplaceFile, FailuresGiveTheSystemErrorAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "d");
  fs::create_symlink("d", dir_ / "to_d");
  EXPECT_EQ(replace_file(path("d"), "x"), failed_with(EISDIR));
  EXPECT_EQ(replace_file(path("to_d"), "x"), failed_with(EISDIR));
  EXPECT_EQ(replace_file(path("missing/f"), "x"), failed_with(ENOENT));
  EXPECT_EQ(replace_file(path("d/"), "x"), failed_with(EISDIR));
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_EQ(replace_file(path("loop"), "x"), failed_with(ELOOP));
  EXPECT_TRUE(fs::is_empty(dir_ / "d"));
  EXPECT_EQ(names(), (std::set<std::string>{"d", "to_d", "loop"}));
}

// A name so long that no temporary name can be formed beside it: written in place instead, and
// cut to the new length.
TEST_F(ReplaceFile, FallsBackToWritingInPlaceWithoutATemporaryFile) {
  const std::string name(250, 'n');
  ASSERT_EQ(replace_file(path(name), "old old old"), SUCCEEDED);
  const ino_t inode = stat_of(path(name)).st_ino;
  EXPECT_EQ(replace_file(path(name), "new"), SUCCEEDED);
  EXPECT_EQ(read(name), "new");
  EXPECT_EQ(stat_of(path(name)).st_ino, inode);
  EXPECT_EQ(names(), std::set<std::string>{name});
}

// A rename would leave the other name with the old content: every name sees the new one.
TEST_F(ReplaceFile, HardLinkedFileIsWrittenInPlace) {
  ASSERT_EQ(replace_file(path("f"), "old content, longer than the new"), SUCCEEDED);
  fs::create_hard_link(dir_ / "f", dir_ / "g");
  const ino_t inode = stat_of(path("f")).st_ino;
  EXPECT_EQ(replace_file(path("f"), "new"), SUCCEEDED);
  EXPECT_EQ(read("f"), "new");
  EXPECT_EQ(read("g"), "new");
  EXPECT_EQ(stat_of(path("f")).st_ino, inode);
  EXPECT_EQ(names(), (std::set<std::string>{"f", "g"}));
}

constexpr uid_t NOBODY = 65534;

// Ownership and permission cases, set up as root and run as root or as nobody.
struct OwnerCase {
  std::string name;
  mode_t directory_mode;  // of the directory holding the file, owned by root
  uid_t file_uid;
  gid_t file_gid;
  mode_t file_mode;
  bool as_nobody;
  int error;      // what replace_file gives
  bool in_place;  // the same inode afterwards
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class ReplaceOwnedFile : public ReplaceFile, public testing::WithParamInterface<OwnerCase> {
 protected:
  // Runs replace_file in a child, as nobody where the case says so; returns its result.
  static int replace_in_child(const std::string& file, bool as_nobody) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                        ::setresuid(NOBODY, NOBODY, NOBODY) != 0)) {
        ::_exit(255);
      }
      const auto written = replace_file(file, "new");
      ::_exit(written ? 0 : written.error().value);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

// The file keeps its owner, group and mode in every case; what changes is whether it is
// replaced, written in place or refused.
TEST_P(ReplaceOwnedFile, KeepsOwnerGroupAndModeOrIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set owners and to act as another user";
  const OwnerCase& c = GetParam();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  fs::create_directory(dir_ / "d");
  ASSERT_EQ(::chmod(path("d").c_str(), c.directory_mode), 0);
  const std::string file = path("d/f");
  ASSERT_EQ(replace_file(file, "old content"), SUCCEEDED);
  ASSERT_EQ(::chown(file.c_str(), c.file_uid, c.file_gid), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
  const struct stat before = stat_of(file);

  EXPECT_EQ(replace_in_child(file, c.as_nobody), c.error);
  const struct stat after = stat_of(file);
  EXPECT_EQ(read("d/f"), c.error == 0 ? "new" : "old content");
  EXPECT_EQ(after.st_uid, c.file_uid);
  EXPECT_EQ(after.st_gid, c.file_gid);
  EXPECT_EQ(after.st_mode & 07777, c.file_mode);
  EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
  EXPECT_EQ(names("d"), std::set<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceOwnedFile,
    testing::Values(
        OwnerCase{"OwnFileIsReplaced", 0777, NOBODY, NOBODY, 0644, true, 0, false},
        OwnerCase{"ReadOnlyFileIsRefused", 0777, NOBODY, NOBODY, 0444, true, EACCES, true},
        OwnerCase{"ForeignOwnerIsKeptInPlace", 0777, 0, 0, 0666, true, 0, true},
        OwnerCase{"ForeignGroupIsKeptInPlace", 0777, NOBODY, 0, 0664, true, 0, true},
        OwnerCase{"UnwritableDirectoryIsWrittenInPlace", 0755, NOBODY, NOBODY, 0640, true, 0, true},
        OwnerCase{"RootGivesTheOwnerToTheReplacement", 0755, NOBODY, NOBODY, 0604, false, 0,
                  false}),
    [](const auto& test) { return test.param.name; });

TEST_F(ReplaceFile, DeviceIsWrittenToNotReplaced) {
  EXPECT_EQ(replace_file("/dev/null", "discarded"), SUCCEEDED);
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A write cut short by the file size limit fails with EFBIG; the old file is untouched and the
// temporary file is gone. Runs in a child so the limit does not reach the test binary.
TEST_F(ReplaceFile, WriteThatFailsPartWayKeepsTheOldFile) {
  ASSERT_EQ(replace_file(path("f"), "old content"), SUCCEEDED);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { 4096, 4096 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = replace_file(path("f"), std::string(100000, 'n'));
    ::_exit(written ? 0 : written.error().value);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_EQ(read("f"), "old content");
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

// A system call that fails while a file with two names is written in place: the old content is
// put back, cut to its old length, before the error is returned. The new content is longer than
// the old where the flush fails, shorter where the cut fails (which the putting back needs
// only to make the file longer again, and the failing cut never shortened it).
struct InPlaceFault {
  std::string name;
  long system_call;
  std::string new_content;
};

void PrintTo(const InPlaceFault& c, std::ostream* out) { *out << c.name; }

class WriteInPlaceFault : public ReplaceFile, public testing::WithParamInterface<InPlaceFault> {};

TEST_P(WriteInPlaceFault, PutsTheOldContentBack) {
  const std::string old_content = "old content, seventeen and more bytes";
  ASSERT_EQ(replace_file(path("f"), old_content), SUCCEEDED);
  fs::create_hard_link(dir_ / "f", dir_ / "g");
  EXPECT_EXIT(
      {
        if (!testing_support::fail_system_call(static_cast<int>(GetParam().system_call), EIO))
          std::_Exit(255);
        const auto written = replace_file(path("f"), GetParam().new_content);
        std::_Exit(written ? 0 : written.error().value);
      },
      testing::ExitedWithCode(EIO), "");
  EXPECT_EQ(read("f"), old_content);
  EXPECT_EQ(read("g"), old_content);
  EXPECT_EQ(stat_of(path("f")).st_nlink, 2u);
  EXPECT_EQ(names(), (std::set<std::string>{"f", "g"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteInPlaceFault,
                         testing::Values(InPlaceFault{"Flush", SYS_fsync,
                                                      "new content, longer than the old one was"},
                                         InPlaceFault{"Cut", SYS_ftruncate, "new"}),
                         [](const auto& test) { return test.param.name; });

// New files given their name only when whole: the fixture's directory serves them too.
using StageFile = ReplaceFile;

TEST_F(StageFile, ModeIsExactForOwnerOnlyAndUmaskedOtherwise) {
  const mode_t old_mask = ::umask(0);
  auto secret = stage_file(path("key"), "secret", Permissions::owner_only, Existing::keep);
  auto open = stage_file(path("key.pub"), "public", Permissions::default_umask, Existing::keep);
  ::umask(old_mask);
  ASSERT_TRUE(secret && open);
  EXPECT_EQ(names().size(), 2u);  // staged under hidden temporary names, not yet in place
  EXPECT_EQ(secret->place(), SUCCEEDED);
  EXPECT_EQ(open->place(), SUCCEEDED);
  EXPECT_EQ(mode_of(path("key")), 0600u);
  EXPECT_EQ(mode_of(path("key.pub")), 0666u);
  EXPECT_EQ(read("key"), "secret");
  EXPECT_EQ(names(), (std::set<std::string>{"key", "key.pub"}));
}

// Without replace, a name taken when place() runs is never replaced, even when it was free at
// staging, and even when it is only a dangling link.
TEST_F(StageFile, NewNameNeverReplacesWhatAppearedMeanwhile) {
  fs::create_symlink("nowhere", dir_ / "link");
  for (const std::string name : {"late", "link"}) {
    auto staged = stage_file(path(name), "new", Permissions::owner_only, Existing::keep);
    ASSERT_TRUE(staged);
    if (name == "late") {
      ASSERT_EQ(replace_file(path("late"), "made meanwhile"), SUCCEEDED);
    }
    EXPECT_EQ(staged->place(), failed_with(EEXIST)) << name;
  }
  EXPECT_EQ(read("late"), "made meanwhile");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(names(), (std::set<std::string>{"late", "link"}));
}

TEST_F(StageFile, ReplaceFollowsLinksAndWithdrawUndoes) {
  ASSERT_EQ(replace_file(path("real"), "old"), SUCCEEDED);
  fs::create_symlink("real", dir_ / "link");
  auto staged = stage_file(path("link"), "new", Permissions::owner_only, Existing::replace);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->place(), SUCCEEDED);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read("real"), "new");
  EXPECT_EQ(mode_of(path("real")), 0600u);
  EXPECT_EQ(staged->withdraw(), SUCCEEDED);
  EXPECT_EQ(names(), std::set<std::string>{"link"});
}

TEST_F(StageFile, FailuresAndUnplacedFilesLeaveNothing) {
  EXPECT_EQ(stage_file(path("missing/key"), "x", Permissions::owner_only, Existing::keep).error(),
            Errno{ENOENT});
  { EXPECT_TRUE(stage_file(path("key"), "x", Permissions::owner_only, Existing::keep)); }
  fs::create_directory(dir_ / "d");
  {
    auto onto_directory = stage_file(path("d"), "x", Permissions::owner_only, Existing::replace);
    ASSERT_TRUE(onto_directory);
    EXPECT_EQ(onto_directory->place(), failed_with(EISDIR));
    EXPECT_EQ(onto_directory->withdraw(), SUCCEEDED);  // nothing was placed, so nothing is removed
  }
  EXPECT_EQ(names(), std::set<std::string>{"d"});
}

// Two files placed together, in a child where `faults` (system call, error) hold: the child's
// exit status is 0, or 64 * the index of the file that failed + the error number.
class PlaceTogether : public ReplaceFile {
 protected:
  struct Staged {
    std::string name;
    std::string content;
    Existing existing;
  };

  // The files staged here are gone (placed or removed) when it returns.
  int place(const std::vector<Staged>& staged, const std::vector<std::pair<long, int>>& faults) {
    std::vector<TempFile> files;
    for (const auto& file : staged) {
      auto made =
          stage_file(path(file.name), file.content, Permissions::default_umask, file.existing);
      if (!made) return 254;
      files.push_back(std::move(*made));
    }
    for (const auto& [call, error] : faults) {
      if (!testing_support::fail_system_call(static_cast<int>(call), error)) return 255;
    }
    std::vector<TempFile*> pointers;
    for (auto& file : files) pointers.push_back(&file);
    const auto placed = place_together(pointers);
    return placed ? 0 : static_cast<int>(placed.error().index) * 64 + placed.error().error.value;
  }

  int place_in_child(const std::vector<Staged>& staged,
                     const std::vector<std::pair<long, int>>& faults = {}) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(place(staged, faults));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(PlaceTogether, ReplacesBothAndLeavesNothingElse) {
  ASSERT_EQ(replace_file(path("a"), "old a"), SUCCEEDED);
  ASSERT_EQ(replace_file(path("b"), "old b"), SUCCEEDED);
  EXPECT_EQ(place_in_child({{"a", "new a", Existing::replace}, {"b", "new b", Existing::replace}}),
            0);
  EXPECT_EQ(read("a"), "new a");
  EXPECT_EQ(read("b"), "new b");
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b"}));
}

// A name that cannot be taken stops both before either is placed.
TEST_F(PlaceTogether, ASecondNameThatCannotBeTakenStopsTheFirst) {
  ASSERT_EQ(replace_file(path("a"), "old a"), SUCCEEDED);
  fs::create_directory(dir_ / "b");
  EXPECT_EQ(place_in_child({{"a", "new a", Existing::replace}, {"b", "new b", Existing::replace}}),
            64 + EISDIR);
  ASSERT_EQ(replace_file(path("c"), "old c"), SUCCEEDED);
  EXPECT_EQ(place_in_child({{"n", "new n", Existing::keep}, {"c", "new c", Existing::keep}}),
            64 + EEXIST);
  EXPECT_EQ(read("a"), "old a");
  EXPECT_EQ(read("c"), "old c");
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "c"}));
}

// The second placement fails: the first old file returns to its name, a first new name goes. A
// file system without hard links keeps the old file aside as a copy, with its mode.
struct PlacingFault {
  std::string name;
  bool first_exists;
  Existing first, second;
  std::vector<std::pair<long, int>> faults;
};

void PrintTo(const PlacingFault& c, std::ostream* out) { *out << c.name; }

class PlaceTogetherFault : public PlaceTogether,
                           public testing::WithParamInterface<PlacingFault> {};

TEST_P(PlaceTogetherFault, TakesTheFirstBack) {
  const PlacingFault& c = GetParam();
  if (c.first_exists) {
    ASSERT_EQ(replace_file(path("a"), "old a"), SUCCEEDED);
    ASSERT_EQ(::chmod(path("a").c_str(), 0640), 0);
  }
  EXPECT_EQ(place_in_child({{"a", "new a", c.first}, {"b", "new b", c.second}}, c.faults),
            64 + EIO);
  if (c.first_exists) {
    EXPECT_EQ(read("a"), "old a");
    EXPECT_EQ(mode_of(path("a")), 0640u);
    EXPECT_EQ(names(), std::set<std::string>{"a"});
  } else {
    EXPECT_EQ(names(), std::set<std::string>{});
  }
}

// Existing::replace places with rename(), Existing::keep with renameat2().
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceTogetherFault,
    testing::Values(
        PlacingFault{
            "ReplacedFileReturns", true, Existing::replace, Existing::keep, {{SYS_renameat2, EIO}}},
        PlacingFault{"ReplacedFileReturnsFromACopy",
                     true,
                     Existing::replace,
                     Existing::keep,
                     {{SYS_renameat2, EIO}, {SYS_link, EPERM}}},
        PlacingFault{"NewNameGoes", false, Existing::keep, Existing::replace, {{SYS_rename, EIO}}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace kestrov::os
