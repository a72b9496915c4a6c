/*
 * Checks how temporary files are named, given their mode, written, put in place and removed. A
 * file comes from one of three calls: create makes a scratch file, beside makes one that waits to
 * take a name, and link_beside gives an existing file a second, hidden name. For the last two,
 * place moves the file to its destination; an object that still holds a file removes it when
 * destroyed. The tests that touch the disk use a scratch directory, so they can list or count what
 * is left.
 */
#include "os/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "child_fixtures.hpp"
#include "os/files.hpp"
#include "os_results.hpp"

namespace kestrov::os {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// Keeps the permission, set-id and sticky bits and drops the file type, so that the result
// compares directly with a value such as 0600.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Puts the umask back when the test ends.
class ScopedUmask {
 public:
  // The umask belongs to the whole process. The call sets the new one and returns the old, which
  // the destructor puts back.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(TempFile, HoldsWhatIsWrittenAndGoesAway) {
  ScratchDir scratch;
  std::string path;
  {
    // The directory is passed with a slash at its end. The pattern below allows just one slash
    // before the name, so a doubled one would fail.
    auto file =
        TempFile::create(scratch.path().string() + "/", "edit-", ".txt", Permissions::owner_only);
    ASSERT_TRUE(file) << system_error_text(file.error());
    path = file->path();
    EXPECT_TRUE(
        std::regex_match(path, std::regex(".*/kestrov-test-[^/]*/edit-[A-Za-z0-9]{12}\\.txt")))
        << path;
    EXPECT_EQ(file->write("one\n"), SUCCEEDED);
    EXPECT_EQ(file->write("two\n"), SUCCEEDED);
    EXPECT_EQ(file->close(), SUCCEEDED);
    // Closing gives up the descriptor but not the file, which can still be read by its path.
    EXPECT_EQ(file->fd(), -1);
    EXPECT_EQ(read_file(path, 1 << 20), "one\ntwo\n");

    TempFile moved(std::move(*file));
    EXPECT_EQ(moved.path(), path);
    // Only a file made to take a name can be given one.
    EXPECT_EQ(moved.place(), failed_with(EINVAL));
  }
  // Both objects are gone by now. The path was copied out beforehand because the file object
  // cannot be asked any more.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

struct ModeCase {
  std::string name;
  Permissions permissions;
  mode_t umask;
  mode_t mode;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class TempFileMode : public testing::TestWithParam<ModeCase> {};

// The mode is set, not left to the umask: owner-only holds even under a umask that would take
// the owner's own write permission away.
TEST_P(TempFileMode, IsExactlyTheOneAskedFor) {
  ScratchDir scratch;
  // Set after the scratch directory is made, since a mask of 0277 could take away the owner's
  // right to create files in it.
  const ScopedUmask mask(GetParam().umask);
  auto scratch_file = TempFile::create(scratch.path().string(), "f-", "", GetParam().permissions);
  auto beside =
      TempFile::beside((scratch.path() / "name").string(), GetParam().permissions, Existing::keep);
  ASSERT_TRUE(scratch_file && beside);
  EXPECT_EQ(mode_of(scratch_file->path()), GetParam().mode);
  EXPECT_EQ(mode_of(beside->path()), GetParam().mode);
}

// The default mode is 0666 less the mask: 0666 without the bits of 027 is 0640. If owner-only
// files went through the mask too, 0277 would turn 0600 into 0400.
INSTANTIATE_TEST_SUITE_P(
    Cases, TempFileMode,
    testing::Values(ModeCase{"OwnerOnlyUnderUmask022", Permissions::owner_only, 022, 0600},
                    ModeCase{"OwnerOnlyUnderUmask277", Permissions::owner_only, 0277, 0600},
                    ModeCase{"OwnerOnlyUnderUmask0", Permissions::owner_only, 0, 0600},
                    ModeCase{"UmaskedUnder027", Permissions::default_umask, 027, 0640},
                    ModeCase{"UmaskedUnder0", Permissions::default_umask, 0, 0666}),
    [](const auto& test) { return test.param.name; });

TEST(TempFile, MissingDirectoryIsAnError) {
  ScratchDir scratch;
  auto file = TempFile::create((scratch.path() / "missing").string(), "edit-", ".txt",
                               Permissions::owner_only);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), Errno{ENOENT});
}

// A file made to take a name stays registered for removal on a signal until it has that name,
// however long it waits for it; once placed, it is the user's and stays.
TEST(TempFile, ASignalRemovesWhatIsNotYetPlaced) {
  ScratchDir scratch;
  const std::string placed_name = (scratch.path() / "placed").string();
  const std::string waiting_name = (scratch.path() / "waiting").string();
  const std::regex hidden_beside(".*/\\.waiting\\.kestrov-[A-Za-z0-9]{6}");
  // The exit codes tell the failures apart: 1 for the setup or placing, 2 for the hidden name, 3
  // for a failed sync or a signal that did not end the process.
  EXPECT_EXIT(
      {
        install_signal_cleanup();
        auto placed = TempFile::beside(placed_name, Permissions::owner_only, Existing::keep);
        auto waiting = TempFile::beside(waiting_name, Permissions::owner_only, Existing::keep);
        auto scratch_file =
            TempFile::create(scratch.path().string(), "edit-", ".txt", Permissions::owner_only);
        if (!placed || !waiting || !scratch_file || !placed->place()) std::_Exit(1);
        if (!std::regex_match(waiting->path(), hidden_beside)) std::_Exit(2);
        if (waiting->sync_and_close() && fs::exists(waiting->path())) (void)::raise(SIGTERM);
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGTERM), "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    left.push_back(entry.path().filename());
  }
  // The waiting file had already been synced and closed, and the scratch file was still open; both
  // must go. SIGTERM ends the process without running destructors, so it is the handler that
  // removes them.
  EXPECT_EQ(left, std::vector<std::string>{"placed"});
}

// A second name keeps a file whole while its own name is taken by another, and gives it back.
TEST(TempFile, LinkBesideKeepsTheFileAndGivesItsNameBack) {
  ScratchDir scratch;
  const std::string name = scratch.file("key", "old");
  auto aside = TempFile::link_beside(name);
  ASSERT_TRUE(aside) << system_error_text(aside.error());
  EXPECT_TRUE(std::regex_match(aside->path(), std::regex(".*/\\.key\\.kestrov-[A-Za-z0-9]{6}")));
  EXPECT_EQ(aside->destination(), name);
  // Removing the name leaves the old content alive through the second link. Placing that link then
  // replaces the new file, so the name holds "old" again.
  ASSERT_EQ(fs::remove(name), true);
  std::ofstream(name) << "new";
  EXPECT_EQ(aside->place(), SUCCEEDED);
  EXPECT_EQ(read_file(name, 100), "old");

  auto kept = TempFile::link_beside(name);
  auto removed = TempFile::link_beside(name);
  ASSERT_TRUE(kept && removed);
  // After leave the object has no path and the link stays on disk under the returned name.
  const std::string left = kept->leave();
  EXPECT_EQ(kept->path(), "");
  EXPECT_EQ(removed->remove(), SUCCEEDED);
  EXPECT_EQ(removed->remove(), SUCCEEDED);  // nothing left to remove
  EXPECT_EQ(read_file(left, 100), "old");
  // The two entries are the file itself and the link that was left; the other link is removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(TempFile::link_beside(name + "-missing").error(), Errno{ENOENT});
}

TEST(TempFile, NamesUseAllSixtyTwoLettersAndDigits) {
  auto name = random_name_part(6200);
  ASSERT_TRUE(name);
  std::string seen = *name;
  // Sorting and dropping repeats turns the draws into the set of characters used, in ASCII order:
  // digits, capitals, small letters.
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // Each character is missing from 6200 uniform draws with a chance of about e^-100.
  EXPECT_EQ(seen, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

// A relative value is returned as it stands, not made absolute, and an empty one counts as unset.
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
