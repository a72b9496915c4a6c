/*
 * Saves the text "new" to destinations that exist or do not, and checks the outcome, the questions
 * asked and what the files hold afterwards. The fixture prepares one existing file with "old" in
 * it and one unused path, and a FakePrompter replays queued menu choices and typed paths in order.
 * Files that should stay untouched are read back too, since a correct error alone would not show
 * that nothing was written.
 */
#include "core/save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_fixtures.hpp"
#include "color_setting.hpp"
#include "fake_prompter.hpp"
#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::ColorSetting;
using testing_support::FakePrompter;
using testing_support::ScratchDir;

// Positions in the menu for an existing file; they must follow the order of its entries.
constexpr std::size_t OVERWRITE = 0, ANOTHER_FILE = 1, EXIT = 2;
const std::string MENU = "\nFile already exists";
const std::string PATH_PROMPT = "\nEnter file path";

// A destination that exists ("old" in it) beside one that does not, saved to with the replies
// a test scripts.
class Save : public testing::Test {
 protected:
  Outcome<void> save(const std::string& destination, ExistingFile existing,
                     Unattended unattended = {}) {
    // The content is the same in each test, so a file that reads "new" was written and one that
    // reads "old" was not.
    return save_content(destination, "new", existing, Questions(unattended, prompter_), keys_);
  }

  // A file that cannot be opened reads as an empty text, which matches neither "old" nor "new".
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Must stay ahead of existing_ and fresh_, whose initializers use it: members are initialized in
  // the order of declaration.
  ScratchDir scratch_;
  ColorSetting plain_{false};
  FakePrompter prompter_;
  const std::string existing_ = scratch_.file("limits", "old");
  // Only the path is made here; the file does not exist until a test saves to it.
  const std::string fresh_ = (scratch_.path() / "fresh").string();
  std::vector<std::string> keys_;
};

TEST_F(Save, AFreshDestinationIsWrittenWithoutAQuestion) {
  EXPECT_TRUE(save(fresh_, ExistingFile::ask));
  EXPECT_EQ(read(fresh_), "new");
  EXPECT_TRUE(prompter_.asked.empty());
}

TEST_F(Save, OverwriteIsAskedUnlessTheDestinationIsTheFileRead) {
  prompter_.choices = {Menu::Answer{OVERWRITE}};
  EXPECT_TRUE(save(existing_, ExistingFile::ask));
  EXPECT_EQ(prompter_.asked, std::vector<std::string>{MENU});
  // The queue is used up by now, so this save succeeds only if it asks nothing; the count of
  // questions stays at 1.
  EXPECT_TRUE(save(existing_, ExistingFile::overwrite));
  EXPECT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(read(existing_), "new");
}

// The first file exists, so the menu leads to a typed path; that one exists too, so the menu and
// the path prompt come again, and the third path is free. The third queued choice, OVERWRITE, is
// never used.
TEST_F(Save, AnotherFileIsAskedAboutInItsTurn) {
  const std::string other = scratch_.file("other", "old");
  prompter_.choices = {Menu::Answer{ANOTHER_FILE}, Menu::Answer{ANOTHER_FILE},
                       Menu::Answer{OVERWRITE}};
  prompter_.lines = {other, fresh_};
  EXPECT_TRUE(save(existing_, ExistingFile::ask));
  EXPECT_EQ(prompter_.asked, (std::vector<std::string>{MENU, PATH_PROMPT, MENU, PATH_PROMPT}));
  EXPECT_EQ(read(fresh_), "new");
  EXPECT_EQ(read(other), "old");
  EXPECT_EQ(read(existing_), "old");
}

TEST_F(Save, APathTypedFromTheHomeDirectoryStartsThere) {
  // HOME points at the scratch directory, so "~/fresh" and fresh_ name the same file.
  testing_support::ScopedEnv home("HOME", scratch_.path().string());
  prompter_.choices = {Menu::Answer{ANOTHER_FILE}};
  prompter_.lines = {"~/fresh"};
  EXPECT_TRUE(save(existing_, ExistingFile::ask));
  EXPECT_EQ(read(fresh_), "new");
}

TEST_F(Save, AKeyIsNeverWrittenOverUnderAnyName) {
  const std::string key = scratch_.file("key.der", "secret");
  const std::string link = (scratch_.path() / "link").string();
  // The link has another name than the listed key, so comparing the path texts would not find the
  // match.
  std::filesystem::create_symlink(key, link);
  keys_ = {key};
  // The message names the path as it was given, the link, and not the key behind it.
  const Stop refused{error_message("Refusing to write over the key " + link)};
  EXPECT_EQ(save(link, ExistingFile::overwrite), std::unexpected(refused));
  // A path typed in is held to the same rule, before the menu asks about it.
  prompter_.choices = {Menu::Answer{ANOTHER_FILE}};
  prompter_.lines = {link};
  EXPECT_EQ(save(existing_, ExistingFile::ask), std::unexpected(refused));
  EXPECT_EQ(prompter_.asked, (std::vector<std::string>{MENU, PATH_PROMPT}));
  EXPECT_EQ(read(key), "secret");
  EXPECT_EQ(read(existing_), "old");
}

TEST_F(Save, ExitAndEscapeLeaveTheFileAsItWas) {
  // The third menu entry and an empty answer, which is Escape, end in the same way, with status 0.
  prompter_.choices = {Menu::Answer{EXIT}, Menu::Answer{}};
  EXPECT_EQ(save(existing_, ExistingFile::ask), std::unexpected(Stop{UserExit{0}}));
  EXPECT_EQ(save(existing_, ExistingFile::ask), std::unexpected(Stop{UserExit{0}}));
  EXPECT_EQ(read(existing_), "old");
}

TEST_F(Save, YesOverwritesAndRecordsTheChoice) {
  // Both flags are set, and --yes wins because overwriting is the safe answer to this question.
  EXPECT_TRUE(save(existing_, ExistingFile::ask, {.yes = true, .no_input = true}));
  EXPECT_EQ(read(existing_), "new");
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_EQ(prompter_.shown, MENU + ": Overwrite\n");
}

TEST_F(Save, NoInputRefusesAnExistingFileByName) {
  EXPECT_EQ(save(existing_, ExistingFile::ask, {.yes = false, .no_input = true}),
            std::unexpected(Stop{error_message(
                "File already exists: " + existing_ +
                " (pass --yes to overwrite it, or choose another file with --output)")}));
  EXPECT_EQ(read(existing_), "old");
  EXPECT_TRUE(prompter_.asked.empty());
}

// No reply is queued, so the menu fails as without a terminal; the path must then be shown,
// because the menu title alone does not name the file.
TEST_F(Save, WithoutATerminalTheFileAndTheFlagsAreNamedBeforeTheError) {
  EXPECT_EQ(save(existing_, ExistingFile::ask),
            std::unexpected(Stop{error_message("Failed to interact with user: Not a terminal")}));
  EXPECT_EQ(prompter_.shown, MENU + ": " + existing_ +
                                 "\nhint: pass --yes to overwrite it, --output to choose another "
                                 "file, or --no-input to refuse without asking\n");
  EXPECT_EQ(read(existing_), "old");
}

}  // namespace
}  // namespace kestrov::core
