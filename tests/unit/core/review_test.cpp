/*
 * Runs validate_content over texts that are signed, rejected or neither, and checks its outcome,
 * the questions asked and the text shown. A small shell script placed first on PATH plays python3,
 * so the text alone decides the verdict and no real interpreter is needed. Each case scripts the
 * replies: confirmations answer the question about an existing signature, choices answer the menu
 * after a rejection. An empty queue acts as a missing terminal once a question is asked.
 */
#include "core/review.hpp"

#include <gtest/gtest.h>

#include "child_fixtures.hpp"
#include "color_setting.hpp"
#include "constants.hpp"
#include "fake_prompter.hpp"

namespace kestrov::core {
namespace {

using testing_support::ColorSetting;
using testing_support::CTRL_C;
using testing_support::FakePrompter;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// Stands in for the interpreter: $2 is the text, rejected when it starts with "bad".
constexpr const char* FAKE_PYTHON = R"(#!/bin/sh
case "$2" in bad*) printf 'no good: %s\n' "$2" >&2; exit 1 ;; esac
)";

constexpr std::string_view SIGNED = "limits: 1\n\n---SIGNATURE---\nQUJD\n";
constexpr std::string_view REJECTION = "\nFile is invalid\nno good: bad\n";
// The menu prompt contains the complaint itself, so a person sees the reason together with the
// choices.
constexpr std::string_view MENU = "\nFile is invalid\nno good: bad\n\n\nChoose an option";

struct ReviewCase {
  std::string name;
  std::string text;
  // The name of the file the text came from; when empty, messages speak of the generated template
  // instead.
  std::string source;
  Unattended unattended;
  // An empty queue means two things: where `asked` is empty too, no question was due; where
  // `asked` has an entry, the prompt failed for want of a terminal.
  std::deque<os::PromptResult<os::Answer>> confirmations;
  std::deque<os::PromptResult<Menu::Answer>> choices;
  Outcome<void> expected;
  std::vector<std::string> asked;
  std::string shown;
};

void PrintTo(const ReviewCase& c, std::ostream* out) { *out << c.name; }

class Review : public testing::TestWithParam<ReviewCase> {
 protected:
  void SetUp() override {
    // The last argument makes the file executable, which it must be to be started as python3.
    scratch_.file("bin/python3", FAKE_PYTHON, true);
    path_.emplace("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin");
  }

  ScratchDir scratch_;
  // Optional because the value depends on scratch_ and is set in SetUp. Declared after scratch_,
  // it is destroyed first, while the directory still exists.
  std::optional<ScopedEnv> path_;
  // Colors are off so that the expected texts hold no color codes.
  ColorSetting plain_{false};
};

TEST_P(Review, AsksOrSettlesEachQuestion) {
  const ReviewCase& c = GetParam();
  FakePrompter prompter;
  prompter.confirmations = c.confirmations;
  prompter.choices = c.choices;
  // The case is const and shared, so the call gets a copy of its own.
  std::string content = c.text;
  EXPECT_EQ(validate_content("validator.py", content, "---SIGNATURE---", c.source,
                             Questions(c.unattended, prompter)),
            c.expected);
  EXPECT_EQ(prompter.asked, c.asked);
  EXPECT_EQ(prompter.shown, c.shown);
}

const std::string SIGNATURE_QUESTION = "Signature found in file. Do you want to replace it?";
const std::string SIGNATURE_HINT =
    "hint: pass --yes to replace it, or --no-input to refuse without asking\n";
const Outcome<void> ACCEPTED{};
// Leaving by choice is a Stop like an error, but it carries exit status 0 and no message.
const Outcome<void> LEFT = std::unexpected(Stop{UserExit{0}});

Outcome<void> failed(const std::string& text) { return std::unexpected(Stop{error_message(text)}); }

// Keeping the signature, choosing Exit and pressing Escape all give LEFT. --yes settles the
// signature question but has no answer for a rejection, so RejectedWithYesStillAsks gets the menu.
// With --no-input, "bad" asks nothing, shows the complaint "no good: bad" and stops with Reported,
// which carries a status and no further message. Without a terminal the complaint is shown as
// well, followed by a hint. In the strange file name the escape byte must come out as the two
// characters \e, so that it cannot act on the terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Review,
    testing::Values(
        ReviewCase{"AcceptedAsksNothing", "limits: 1", "in.txt", {}, {}, {}, ACCEPTED, {}, ""},
        ReviewCase{"SignatureReplacedWhenTheUserSaysYes",
                   std::string(SIGNED),
                   "in.txt",
                   {},
                   {os::Answer::yes},
                   {},
                   ACCEPTED,
                   {SIGNATURE_QUESTION},
                   ""},
        ReviewCase{"SignatureKeptMeansLeaving",
                   std::string(SIGNED),
                   "in.txt",
                   {},
                   {os::Answer::no},
                   {},
                   LEFT,
                   {SIGNATURE_QUESTION},
                   ""},
        ReviewCase{"SignatureReplacedWithYes",
                   std::string(SIGNED),
                   "in.txt",
                   {.yes = true},
                   {},
                   {},
                   ACCEPTED,
                   {},
                   SIGNATURE_QUESTION + " yes\n"},
        ReviewCase{"SignatureWithNoInputNamesTheFile",
                   std::string(SIGNED),
                   "in.txt",
                   {.no_input = true},
                   {},
                   {},
                   failed("Signature found in file: in.txt (pass --yes to replace it)"),
                   {},
                   ""},
        ReviewCase{"SignatureWithNoInputInAGeneratedText",
                   std::string(SIGNED),
                   "",
                   {.no_input = true},
                   {},
                   {},
                   failed("Signature found in the generated template (pass --yes to replace it)"),
                   {},
                   ""},
        ReviewCase{"SignatureWithoutTerminal",
                   std::string(SIGNED),
                   "in.txt",
                   {},
                   {},
                   {},
                   failed("Failed to interact with user: Not a terminal"),
                   {SIGNATURE_QUESTION},
                   SIGNATURE_QUESTION + " (in.txt)\n" + SIGNATURE_HINT},
        ReviewCase{"SignatureWithoutTerminalInAGeneratedText",
                   std::string(SIGNED),
                   "",
                   {},
                   {},
                   {},
                   failed("Failed to interact with user: Not a terminal"),
                   {SIGNATURE_QUESTION},
                   SIGNATURE_QUESTION + " (the generated template)\n" + SIGNATURE_HINT},
        ReviewCase{"SignatureWithoutTerminalNamesAStrangeFileSafely",
                   std::string(SIGNED),
                   "in\x1b[2J.txt",
                   {},
                   {},
                   {},
                   failed("Failed to interact with user: Not a terminal"),
                   {SIGNATURE_QUESTION},
                   SIGNATURE_QUESTION + " (in\\e[2J.txt)\n" + SIGNATURE_HINT},
        ReviewCase{"RejectedThenExit",
                   "bad",
                   "in.txt",
                   {},
                   {},
                   {Menu::Answer{1}},
                   LEFT,
                   {std::string(MENU)},
                   ""},
        ReviewCase{"RejectedThenEscape",
                   "bad",
                   "in.txt",
                   {},
                   {},
                   {Menu::Answer{}},
                   LEFT,
                   {std::string(MENU)},
                   ""},
        ReviewCase{"RejectedThenCtrlC",
                   "bad",
                   "in.txt",
                   {},
                   {},
                   {std::unexpected(CTRL_C)},
                   std::unexpected(Stop{UserExit{STATUS_INTERRUPTED}}),
                   {std::string(MENU)},
                   ""},
        ReviewCase{"RejectedWithYesStillAsks",
                   "bad",
                   "in.txt",
                   {.yes = true},
                   {},
                   {Menu::Answer{1}},
                   LEFT,
                   {std::string(MENU)},
                   ""},
        ReviewCase{"RejectedWithNoInputReportsTheComplaint",
                   "bad",
                   "in.txt",
                   {.no_input = true},
                   {},
                   {},
                   std::unexpected(Stop{Reported{STATUS_REJECTED}}),
                   {},
                   std::string(REJECTION) + "\n"},
        ReviewCase{"RejectedWithoutTerminalShowsTheComplaint",
                   "bad",
                   "in.txt",
                   {},
                   {},
                   {},
                   failed("Failed to interact with user: Not a terminal"),
                   {std::string(MENU)},
                   std::string(REJECTION) +
                       "\nhint: pass --no-input to end with status 3 without asking\n"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace kestrov::core
