/*
 * Checks where a passphrase comes from, both to open an existing key and to protect a new or
 * changed one. The two tables fill KeySecrets and a FakePrompter from a case, call key_passphrase
 * or new_passphrase, and compare the outcome as one string together with what was asked. Secrets
 * given in advance come before the prompt, and an empty queue of replies plays the part of a
 * missing terminal. The tests between and after them cover the exact prompts and the refusal of a
 * passphrase file.
 */
#include "core/passphrase.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "fake_prompter.hpp"
#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::FakePrompter;
using testing_support::NO_TERMINAL;

// The buffer is exactly as long as the text, with no terminator, so an empty string gives an empty
// secret and not a missing one.
crypto::SecretBytes secret(const std::string& text) {
  crypto::SecretBytes bytes(text.size());
  std::copy(text.begin(), text.end(), bytes.data());
  return bytes;
}

std::string text(const crypto::SecretBytes& bytes) {
  return std::string(crypto::text_of(bytes.view()));
}

// A Stop need not be a message. Another kind comes back as a fixed phrase, so a test that expected
// words fails on the comparison instead of reading a message that is not there.
std::string error_text(const Stop& stop) {
  const auto* message = std::get_if<Message>(&stop);
  return message ? message->text : "(not a message)";
}

const std::string NO_TERMINAL_TEXT =
    "k.der is encrypted and there is no terminal to ask for its passphrase: set "
    "KESTROV_PASSPHRASE or KESTROV_PASSPHRASE_FILE";

struct SourceCase {
  std::string name;
  std::optional<std::string> variable;      // KESTROV_PASSPHRASE
  std::optional<std::string> file_content;  // KESTROV_PASSPHRASE_FILE, mode 0600
  std::deque<os::PromptResult<std::string>> typed;
  Unattended unattended;
  std::string expected;  // the passphrase, or the error's text after "!"
  std::vector<std::string> asked;
};

class KeyPassphrase : public testing::TestWithParam<SourceCase> {};

TEST_P(KeyPassphrase, ComesFromTheFirstSourceThatIsSet) {
  const auto& c = GetParam();
  const testing_support::ScratchDir dir;
  KeySecrets secrets;
  if (c.variable) secrets.passphrase = secret(*c.variable);
  if (c.file_content) {
    // The mode is set to 0600 because a file that group or others can read is refused, and the
    // case would then test the wrong thing.
    secrets.passphrase_file = dir.file("passphrase", *c.file_content);
    ::chmod(secrets.passphrase_file->c_str(), 0600);
  }
  FakePrompter prompter;
  prompter.secrets = c.typed;
  const auto passphrase = key_passphrase("k.der", secrets, Questions(c.unattended, prompter));
  // The "!" keeps an error apart from a passphrase that happens to have the same words.
  EXPECT_EQ(passphrase ? text(*passphrase) : "!" + error_text(passphrase.error()), c.expected);
  EXPECT_EQ(prompter.asked, c.asked);
}

const std::vector<std::string> ASKED = {"Enter passphrase for k.der: "};

// An empty variable counts as set and gives an empty passphrase without a question. A file gives
// its first line, cut before \r\n, so "from file\r\nsecond\n" becomes "from file". The last cases
// differ in what is asked: with no terminal the question is tried and fails, with --no-input it is
// not put even though a reply waits, and --yes does not stand in for a typed secret.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyPassphrase,
    testing::Values(
        SourceCase{
            "variable first", "from variable", "from file\n", {"typed"}, {}, "from variable", {}},
        SourceCase{
            "file, first line", std::nullopt, "from file\r\nsecond\n", {}, {}, "from file", {}},
        SourceCase{"file without a line end", std::nullopt, "from file", {}, {}, "from file", {}},
        SourceCase{"empty variable", "", std::nullopt, {}, {}, "", {}},
        SourceCase{"typed", std::nullopt, std::nullopt, {"typed"}, {}, "typed", ASKED},
        SourceCase{
            "no terminal", std::nullopt, std::nullopt, {}, {}, "!" + NO_TERMINAL_TEXT, ASKED},
        SourceCase{"--no-input",
                   std::nullopt,
                   std::nullopt,
                   {"typed"},
                   {.no_input = true},
                   "!" + NO_TERMINAL_TEXT,
                   {}},
        SourceCase{"--yes does not answer it",
                   std::nullopt,
                   std::nullopt,
                   {"typed"},
                   {.yes = true},
                   "typed",
                   ASKED}),
    testing_support::named_by_text([](const SourceCase& c) { return c.name; }));

TEST(KeyPassphrase, ShowsTheKeyAsOneEscapedLine) {
  KeySecrets secrets;
  FakePrompter prompter;
  (void)key_passphrase("a\x1b[2Jb\n.der", secrets, Questions({}, prompter));
  // The escape byte is shown as \e and the line end as \n, so a key's name can neither clear the
  // screen nor spread the question over two lines.
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"Enter passphrase for a\\e[2Jb\\n.der: "});
}

TEST(ReadPassphraseFile, RefusesAFileOthersMayReadAndSaysWhy) {
  const testing_support::ScratchDir dir;
  const std::string path = dir.file("passphrase", "secret\n");
  ::chmod(path.c_str(), 0640);
  // One group read bit is enough for a refusal. The variable's name is passed in for the message,
  // so one reader can serve both passphrase files.
  EXPECT_EQ(read_passphrase_file(path, "KESTROV_PASSPHRASE_FILE").error().text,
            "Failed to read passphrase file " + path +
                " (KESTROV_PASSPHRASE_FILE): group or others may read or change it (mode 0640): "
                "make it yours alone with chmod 600");
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(read_passphrase_file(missing, "KESTROV_NEW_PASSPHRASE_FILE").error().text,
            "Failed to read passphrase file " + missing +
                " (KESTROV_NEW_PASSPHRASE_FILE): No such file or directory (os error 2)");
}

struct NewCase {
  std::string name;
  NewPassphraseFor use;
  std::optional<std::string> old_variable;  // KESTROV_PASSPHRASE
  std::optional<std::string> new_variable;  // KESTROV_NEW_PASSPHRASE
  std::deque<os::PromptResult<std::string>> typed;
  std::string expected;  // the passphrase, or the error's text after "!"
  std::size_t asked;
};

class NewPassphrase : public testing::TestWithParam<NewCase> {};

TEST_P(NewPassphrase, IsTakenOnceOrTypedTwice) {
  const auto& c = GetParam();
  KeySecrets secrets;
  if (c.old_variable) secrets.passphrase = secret(*c.old_variable);
  if (c.new_variable) secrets.new_passphrase = secret(*c.new_variable);
  FakePrompter prompter;
  prompter.secrets = c.typed;
  // A new key takes KESTROV_PASSPHRASE; a changed key does not, and asks when only that one is
  // set, so the old passphrase is not quietly kept.
  const auto passphrase = new_passphrase("k.der", c.use, secrets, Questions({}, prompter));
  EXPECT_EQ(passphrase ? text(*passphrase) : "!" + error_text(passphrase.error()), c.expected);
  EXPECT_EQ(prompter.asked.size(), c.asked);
}

constexpr auto NEW_KEY = NewPassphraseFor::new_key;
constexpr auto CHANGED = NewPassphraseFor::changed_key;

// Two questions mean the reply was typed and then asked for again. An empty reply is refused after
// the first, before it is confirmed, and an empty variable is refused with no question at all,
// unlike in key_passphrase, where an empty passphrase is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, NewPassphrase,
    testing::Values(
        NewCase{"new key from the variable", NEW_KEY, "old", "new", {}, "old", 0},
        NewCase{"changed key from the new variable", CHANGED, "old", "new", {}, "new", 0},
        NewCase{"typed twice", NEW_KEY, std::nullopt, std::nullopt, {"pw", "pw"}, "pw", 2},
        NewCase{"changed key typed twice", CHANGED, "old", std::nullopt, {"pw", "pw"}, "pw", 2},
        NewCase{"typed differently",
                NEW_KEY,
                std::nullopt,
                std::nullopt,
                {"pw", "pW"},
                "!The passphrases do not match; no key was made",
                2},
        NewCase{"changed key typed differently",
                CHANGED,
                std::nullopt,
                std::nullopt,
                {"pw", "pW"},
                "!The passphrases do not match; the key is unchanged",
                2},
        NewCase{"typed empty",
                NEW_KEY,
                std::nullopt,
                std::nullopt,
                {"", ""},
                "!An empty passphrase protects nothing; pass --no-passphrase for a key without one",
                1},
        NewCase{"empty variable",
                CHANGED,
                std::nullopt,
                "",
                {},
                "!An empty passphrase protects nothing; pass --no-passphrase to remove the "
                "passphrase",
                0},
        NewCase{"no source for a new key",
                NEW_KEY,
                std::nullopt,
                std::nullopt,
                {},
                "!No passphrase for the new key k.der: set KESTROV_PASSPHRASE or "
                "KESTROV_PASSPHRASE_FILE, or pass --no-passphrase for a key without one",
                1},
        NewCase{"no source for a changed key",
                CHANGED,
                std::nullopt,
                std::nullopt,
                {},
                "!No new passphrase for k.der: set KESTROV_NEW_PASSPHRASE or "
                "KESTROV_NEW_PASSPHRASE_FILE, or pass --no-passphrase to remove the passphrase",
                1}),
    testing_support::named_by_text([](const NewCase& c) { return c.name; }));

TEST(NewPassphrase, AsksWithTheKeysName) {
  KeySecrets secrets;
  FakePrompter prompter;
  prompter.secrets = {"pw", "pw"};
  ASSERT_TRUE(new_passphrase("k.der", NEW_KEY, secrets, Questions({}, prompter)));
  // The first call used up both replies, so the queue is filled again; asked is not cleared and
  // ends with the four prompts of both calls.
  prompter.secrets = {"pw", "pw"};
  ASSERT_TRUE(new_passphrase("k.der", CHANGED, secrets, Questions({}, prompter)));
  EXPECT_EQ(prompter.asked,
            (std::vector<std::string>{
                "Enter passphrase for the new key k.der: ", "Enter the same passphrase again: ",
                "Enter the new passphrase for k.der: ", "Enter the same passphrase again: "}));
}

}  // namespace
}  // namespace kestrov::core
