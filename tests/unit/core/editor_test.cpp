/*
 * Runs edit_content against fake editors, small Python scripts that are named through VISUAL or
 * EDITOR, and checks the returned text, the log lines and the handling of the temporary file. The
 * Editor fixture prepares the environment, captures stdout to get the log, and reads back what the
 * script noted about its file and arguments. Three parameterised suites build on it: how a save is
 * judged, which editor is chosen, and which commands fail. Environment, stdout and logger belong
 * to the whole process, so each test sets them up afresh.
 */
#include "core/editor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_fixtures.hpp"
#include "core/log.hpp"

namespace kestrov::core {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::SYSTEM_PYTHON;

// Every fake editor first notes the mode of the file it was given and its arguments,
// separated by NUL characters, then does what its test asks.
constexpr const char* EDITOR_PRELUDE = R"(#!/usr/bin/python3
import os, signal, stat, sys
path = sys.argv[-1]
info = os.stat(path)
with open(os.path.join(os.path.dirname(sys.argv[0]), "..", "editor-log"), "wb") as log:
    log.write(b"\0".join([b"%o" % stat.S_IMODE(info.st_mode)] + [os.fsencode(a) for a in sys.argv[1:]]))
def write(data, same_tick=False):
    with open(path, "wb") as f:
        f.write(data)
    if same_tick:
        os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns))
def touch_later():
    os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns + 10**10))
)";

// Runs edit_content with a TMPDIR of its own that must be empty again afterwards, VISUAL and
// EDITOR unset unless a test sets them, and the logger at Debug.
class Editor : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves tmp_ empty, and GoogleTest still calls TearDown after a skipped SetUp.
    if (!std::filesystem::exists(SYSTEM_PYTHON)) GTEST_SKIP() << SYSTEM_PYTHON << " is needed";
    tmp_ = scratch_.dir("tmp");
    bin_ = scratch_.dir("bin");
    tmpdir_.emplace("TMPDIR", tmp_);
    visual_.emplace("VISUAL", std::nullopt);
    editor_.emplace("EDITOR", std::nullopt);
    reset_logger();
    enable_debug_log();
  }

  void TearDown() override {
    reset_logger();
    // An empty tmp_ means that SetUp skipped; is_empty would throw on an empty path.
    if (!tmp_.empty()) {
      EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a temporary file was left in " << tmp_;
    }
  }

  // A fake editor named `name` in bin/ that runs `action` (Python) after the prelude.
  std::string fake_editor(const std::string& name, const std::string& action) const {
    // The prelude writes its notes to ../editor-log as seen from the script, which is the root of
    // the scratch directory. They stay out of tmp, so the check for leftover files does not trip
    // over them.
    return scratch_.file("bin/" + name, EDITOR_PRELUDE + action, true);
  }

  // Any name but "VISUAL" uses the editor_ slot. emplace destroys the ScopedEnv held so far before
  // it builds the new one, so the two never overlap.
  void set(const char* variable, const std::string& value) {
    (std::string(variable) == "VISUAL" ? visual_ : editor_).emplace(variable, value);
  }

  // edit_content with its log lines.
  Result<std::string> edit(const std::string& text) {
    // The capture has to enclose the call, since the log lines are read from stdout. Each call
    // replaces log_, so logged() speaks of the latest edit only.
    testing::internal::CaptureStdout();
    auto result = edit_content(text);
    log_ = testing::internal::GetCapturedStdout();
    return result;
  }

  // What the last fake editor was given: the file's mode, then its arguments.
  std::vector<std::string> editor_log() const {
    // The script opens its log with "wb", so only the latest run is in it. If the file does not
    // exist, the first getline fails and the result is empty.
    std::ifstream in(scratch_.path() / "editor-log", std::ios::binary);
    std::vector<std::string> fields;
    for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
    return fields;
  }

  bool logged(const std::string& message) const {
    // The level and target before the message and the newline after it make this match a message
    // in full, not just the start of a longer one.
    return log_.find(" DEBUG [kestrov::utils] " + message + "\n") != std::string::npos;
  }

  // Members are destroyed in reverse order, so the ScopedEnv objects go before the directory that
  // TMPDIR points into.
  ScratchDir scratch_;
  std::string tmp_, bin_, log_;
  std::optional<ScopedEnv> tmpdir_, visual_, editor_;
};

struct EditCase {
  std::string name;
  std::string text;
  std::string action;
  // Either the text that edit_content returns or the whole error, compared with one EXPECT_EQ.
  Result<std::string> expected;
  std::string log;  // empty: none expected
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class Edit : public Editor, public testing::WithParamInterface<EditCase> {};

TEST_P(Edit, JudgesTheSaveFromTimeAndBytes) {
  set("VISUAL", fake_editor("ed", GetParam().action));
  EXPECT_EQ(edit(GetParam().text), GetParam().expected);
  if (!GetParam().log.empty()) {
    EXPECT_TRUE(logged(GetParam().log)) << log_;
  }
}

// Adds the prefix that the edit errors in these tests share, so the tables hold only the reason.
Result<std::string> edit_error(const std::string& reason) {
  return std::unexpected(error_message("Failed to edit file: " + reason));
}

// An edit counts as saved if the time or the bytes changed. NotSaved changes neither and gets its
// text back untouched, "keep\r\n\n" included. SavedWithinTheSameTick puts the old time back, so
// only the bytes differ; touch_later moves the time by 10 seconds and leaves the bytes. After a
// save, trailing CR and LF characters are cut: "new\n\r\n" gives "new". Backslashes are doubled so
// that Python, not C++, reads the escapes. In SavedInvalidUtf8 the bad byte follows "ok", hence
// index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Edit,
    testing::Values(
        EditCase{"NotSaved", "keep\r\n\n", "", "keep\r\n\n", "No changes made"},
        EditCase{"SavedWithinTheSameTick", "old\n", "write(b'new\\n\\r\\n', same_tick=True)", "new",
                 "Edited file content"},
        EditCase{"SavedUnchanged", "same\n\n", "touch_later()", "same", "Edited file content"},
        EditCase{"SavedCrLf", "a\r\n", "touch_later()", "a", "Edited file content"},
        EditCase{"SavedNonAscii", "x", "write('\xc3\xa9t\xc3\xa9 \xe2\x82\xac\\n'.encode())",
                 "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "Edited file content"},
        // An editor that fails counts as a save: whatever the file holds is the result.
        EditCase{"FailedWithoutSaving", "x\n\n", "sys.exit(1)", "x", "Edited file content"},
        EditCase{"KilledAfterSaving", "x",
                 "write(b'y\\n', same_tick=True)\nos.kill(os.getpid(), signal.SIGKILL)", "y",
                 "Edited file content"},
        // Ctrl-C reaches the whole foreground group; the tool ignores it while the editor runs.
        EditCase{"InterruptsTheTool", "x",
                 "os.kill(os.getppid(), signal.SIGINT)\nos.kill(os.getppid(), "
                 "signal.SIGQUIT)\nwrite(b'z')",
                 "z", "Edited file content"},
        EditCase{"SavedInvalidUtf8", "x", "write(b'ok\\xff')",
                 edit_error("the edited text is not valid UTF-8: invalid utf-8 sequence of 1 bytes "
                            "from index 2"),
                 ""}),
    [](const auto& test) { return test.param.name; });

TEST_F(Editor, PassesQuotedArgumentsThenAPrivateFileOfItsOwn) {
  // The program's name contains a space, so it only starts if the single quotes hold it together.
  // The command then uses the two other forms, double quotes and a backslash before a space.
  const auto program = fake_editor("my editor", "write(b'done')");
  set("VISUAL", "'" + program + "' -nw \"two words\" a\\ b");
  ASSERT_EQ(edit("text"), "done");
  const auto first = editor_log();
  // The mode, three arguments and the file's path. ASSERT stops the test here, because the lines
  // below index into the vector.
  ASSERT_EQ(first.size(), 5u);
  // The script noted the mode while it ran, so the file is private already when the editor sees
  // it.
  EXPECT_EQ(first[0], "600");
  EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.end() - 1),
            (std::vector<std::string>{"-nw", "two words", "a b"}));
  const std::filesystem::path file = first.back();
  EXPECT_EQ(file.parent_path(), std::filesystem::path(tmp_));
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("edit-[A-Za-z0-9]{12}\\.txt")))
      << file;
  // The file is gone as soon as edit_content returns, not merely by the end of the test.
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_EQ(edit("text"), "done");
  EXPECT_NE(editor_log().back(), file.string()) << "each edit draws a new name";
}

struct ChoiceCase {
  std::string name;
  std::optional<std::string> visual, editor;  // "A" and "B" name fake editors that save A or B
  std::string expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class Choice : public Editor, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, TakesVisualThenEditorThenVi) {
  // All three editors exist in each case, and each saves a different text, so the result tells
  // which one ran.
  fake_editor("A", "write(b'A')");
  fake_editor("B", "write(b'B')");
  fake_editor("vi", "write(b'vi')");
  // PATH holds only the fake editors, so a real vi cannot be picked up. The scripts still start,
  // because their first line gives Python by its absolute path.
  ScopedEnv path("PATH", bin_);
  // std::nullopt leaves the variable unset, which is not the same as setting it to an empty
  // string.
  visual_.emplace("VISUAL", GetParam().visual);
  editor_.emplace("EDITOR", GetParam().editor);
  EXPECT_EQ(edit("text"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Order, Choice,
                         testing::Values(ChoiceCase{"Both", "A", "B", "A"},
                                         ChoiceCase{"EditorOnly", std::nullopt, "B", "B"},
                                         ChoiceCase{"Neither", std::nullopt, std::nullopt, "vi"}),
                         [](const auto& test) { return test.param.name; });

struct CommandFault {
  std::string name;
  std::optional<std::string> visual, editor;
  std::string reason;
};

void PrintTo(const CommandFault& c, std::ostream* out) { *out << c.name; }

class BadCommand : public Editor, public testing::WithParamInterface<CommandFault> {};

TEST_P(BadCommand, FailsWithoutRunningAnything) {
  visual_.emplace("VISUAL", GetParam().visual);
  editor_.emplace("EDITOR", GetParam().editor);
  EXPECT_EQ(edit("text"), edit_error(GetParam().reason));
  EXPECT_TRUE(editor_log().empty());
}

// A VISUAL that is set but empty is still the one chosen: EDITOR is not tried, and the error names
// VISUAL. A command of blanks alone counts as empty too. The bad byte in "ed\xff" is at index 2.
// NotFound shows the program without its argument -x.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommand,
    testing::Values(
        CommandFault{"EmptyVisualStillWins", "", "nano", "the editor command in VISUAL is empty"},
        CommandFault{"BlankEditor", std::nullopt, " \t\n", "the editor command in EDITOR is empty"},
        CommandFault{
            "NotUtf8", "ed\xff", std::nullopt,
            "the editor command in VISUAL is not valid UTF-8: invalid utf-8 sequence of 1 bytes "
            "from index 2"},
        CommandFault{"NotFound", "kestrov-no-such-editor -x", std::nullopt,
                     "could not start the editor \"kestrov-no-such-editor\": No such file or "
                     "directory (os error 2); "
                     "set VISUAL or EDITOR to an installed editor"}),
    [](const auto& test) { return test.param.name; });

// The apostrophe in the name opens a quote that is never closed. The value is then taken whole as
// the program's path, so the log holds two fields, the mode and the file, and no arguments.
TEST_F(Editor, RunsTheWholeCommandWhenAQuoteIsLeftOpen) {
  set("EDITOR", fake_editor("it's", "write(b'quoted')"));
  EXPECT_EQ(edit("text"), "quoted");
  EXPECT_EQ(editor_log().size(), 2u);
}

TEST_F(Editor, FileThatVanishesOrCannotBeCreatedIsAnError) {
  set("VISUAL", fake_editor("ed", "os.unlink(path)"));
  auto vanished = edit("text");
  // Stops the test if there is a value, since error() may only be called on a failed result.
  ASSERT_FALSE(vanished);
  // The name between prefix and suffix is random, so the two ends are compared and not the whole
  // text.
  EXPECT_TRUE(vanished.error().text.starts_with(
      "Failed to edit file: could not read the modification time of " + tmp_ + "/edit-"));
  EXPECT_TRUE(vanished.error().text.ends_with(".txt: No such file or directory (os error 2)"))
      << vanished.error().text;

  // Covers the fixture's TMPDIR until the end of this test. The directory is not created on
  // demand: the edit fails and names it.
  ScopedEnv missing("TMPDIR", tmp_ + "/missing");
  EXPECT_EQ(edit("text"), edit_error("could not create a temporary file in " + tmp_ +
                                     "/missing: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace kestrov::core
