/*
 * Checks how a question is settled when flags, a safe answer and a person's reply compete. Each
 * table row queues at most one reply in a FakePrompter, asks one question through Questions, and
 * compares the outcome and the text shown in place of a prompt. Menus and confirmations can be
 * settled by --yes, while secrets cannot. A reply may itself be an error, which is how a missing
 * terminal, the end of input and Ctrl-C are played.
 */
#include "core/questions.hpp"

#include <gtest/gtest.h>

#include "constants.hpp"
#include "fake_prompter.hpp"

namespace kestrov::core {
namespace {

using testing_support::CTRL_C;
using testing_support::FakePrompter;
using testing_support::NO_TERMINAL;

// How a menu question is settled: from the flags, the question's safe answer and the reply of
// whoever answers (none: the prompt is not asked, or fails as without a terminal).
struct DecisionCase {
  std::string name;
  Unattended unattended;
  bool safe_answer = false;
  // Two kinds of empty meet here: no reply at all queues nothing, while a reply holding an empty
  // Menu::Answer is a person leaving the menu.
  std::optional<os::PromptResult<Menu::Answer>> reply;
  Outcome<Menu::Answer> expected;
  // True also when the prompt was tried and failed, as in the case without a terminal.
  bool asked = false;
  std::string shown;
};

// gtest finds this by argument-dependent lookup and prints the case name in reports instead of the
// raw bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class Decision : public testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, SettlesTheQuestion) {
  const DecisionCase& c = GetParam();
  FakePrompter prompter;
  if (c.reply) prompter.choices.push_back(*c.reply);
  const Questions questions(c.unattended, prompter);
  // The safe answer is entry 1 while the prompt carries 0, so an answer of 1 in a --yes case can
  // only have come from safe_answer. The refusal pairs the text to show with the error to stop
  // with.
  const auto answer = questions.ask(Question<Menu>{
      .prompt = {"Pick", {"first", "second"}, 0},
      .safe_answer = c.safe_answer ? std::optional<Menu::Answer>(1) : std::nullopt,
      .refusal = {"Nothing picked\n", error_message("refused")},
      .unshown_text = "Pick one of two\n",
      .hint = "pass --yes",
  });
  EXPECT_EQ(answer, c.expected);
  EXPECT_EQ(prompter.asked.size(), c.asked ? 1u : 0u);
  EXPECT_EQ(prompter.shown, c.shown);
}

const Outcome<Menu::Answer> REFUSED = std::unexpected(Stop{error_message("refused")});

// With yes set and a safe answer present, the answer is 1 and "Pick: second" is shown, even if
// no_input is set too. Without a safe answer, yes alone still asks, and yes with no_input refuses.
// A missing terminal shows the unshown text and the hint, since nobody saw the question; a failure
// after the question was displayed shows nothing more. Ctrl-C becomes an exit with
// STATUS_INTERRUPTED and not an error message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    testing::Values(
        DecisionCase{"NoFlagAsks", {}, true, Menu::Answer{0}, Menu::Answer{0}, true, ""},
        DecisionCase{"LeavingIsAnAnswer", {}, true, Menu::Answer{}, Menu::Answer{}, true, ""},
        DecisionCase{"YesGivesTheSafeAnswerAndRecordsIt",
                     {.yes = true},
                     true,
                     std::nullopt,
                     Menu::Answer{1},
                     false,
                     "Pick: second\n"},
        DecisionCase{"YesWinsOverNoInput",
                     {.yes = true, .no_input = true},
                     true,
                     std::nullopt,
                     Menu::Answer{1},
                     false,
                     "Pick: second\n"},
        DecisionCase{"YesAsksWithoutASafeAnswer",
                     {.yes = true},
                     false,
                     Menu::Answer{0},
                     Menu::Answer{0},
                     true,
                     ""},
        DecisionCase{"NoInputRefuses",
                     {.no_input = true},
                     true,
                     std::nullopt,
                     REFUSED,
                     false,
                     "Nothing picked\n"},
        DecisionCase{"NoInputRefusesWhatYesCannotAnswer",
                     {.yes = true, .no_input = true},
                     false,
                     std::nullopt,
                     REFUSED,
                     false,
                     "Nothing picked\n"},
        DecisionCase{
            "NoTerminalShowsWhatWasAsked",
            {},
            true,
            std::unexpected(NO_TERMINAL),
            std::unexpected(Stop{error_message("Failed to interact with user: Not a terminal")}),
            true,
            "Pick one of two\nhint: pass --yes\n"},
        DecisionCase{
            "FailureAfterTheQuestionWasShown",
            {},
            true,
            std::unexpected(os::PromptError{"end of input", false, true}),
            std::unexpected(Stop{error_message("Failed to interact with user: end of input")}),
            true,
            ""},
        DecisionCase{"CtrlCIsAnInterruption",
                     {},
                     true,
                     std::unexpected(CTRL_C),
                     std::unexpected(Stop{UserExit{STATUS_INTERRUPTED}}),
                     true,
                     ""}),
    [](const auto& test) { return test.param.name; });

// A confirmation is recorded as the question, a space and the answer, where a menu puts a colon
// between its title and the chosen entry.
TEST(Questions, YesRecordsAConfirmationAsThePromptWould) {
  FakePrompter prompter;
  const Questions questions({.yes = true, .no_input = false}, prompter);
  const auto answer =
      questions.ask(Question<Confirmation>{.prompt = {"Replace it?", os::Answer::yes},
                                           .safe_answer = os::Answer::yes,
                                           .refusal = {"", UserExit{0}},
                                           .unshown_text = ""});
  EXPECT_EQ(answer, os::Answer::yes);
  EXPECT_EQ(prompter.shown, "Replace it? yes\n");
}

// A secret is never given by --yes; without a terminal it is refused as under --no-input, with
// the refusal that names the sources a run without a person has.
struct SecretCase {
  std::string name;
  Unattended unattended;
  // With no reply and no flags the prompter has nothing queued and acts as if there were no
  // terminal, which the NoTerminalRefuses case relies on.
  std::optional<os::PromptResult<std::string>> reply;
  // Written as a plain string so the table stays readable; the test converts the real answer to
  // text before comparing.
  Outcome<std::string> expected;
  std::string shown;
};

void PrintTo(const SecretCase& c, std::ostream* out) { *out << c.name; }

class SecretDecision : public testing::TestWithParam<SecretCase> {};

TEST_P(SecretDecision, SettlesTheSecret) {
  const SecretCase& c = GetParam();
  FakePrompter prompter;
  if (c.reply) prompter.secrets.push_back(*c.reply);
  const Questions questions(c.unattended, prompter);
  const auto answer = questions.ask(Question<SecretInput>{
      .prompt = {"Enter passphrase for k: "},
      .safe_answer = std::nullopt,
      .refusal = {"", error_message("k is encrypted and there is no terminal")},
      .unshown_text = "",
  });
  // The answer type differs from the expected one, so values and errors are compared separately.
  // The ASSERT lines stop the test before a missing value or error is accessed.
  if (c.expected) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(crypto::text_of(answer->view()), *c.expected);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected.error());
  }
  EXPECT_EQ(prompter.shown, c.shown);
}

// NoInputRefuses and NoTerminalRefuses expect the same error, so a missing terminal does not
// surface here as the "Failed to interact with user" message that menus give. YesDoesNotAnswerIt
// expects the typed text back, and Ctrl-C still ends as an interruption.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretDecision,
    testing::Values(
        SecretCase{"Typed", {}, os::PromptResult<std::string>("s3cret"), "s3cret", ""},
        SecretCase{"YesDoesNotAnswerIt",
                   {.yes = true, .no_input = false},
                   os::PromptResult<std::string>("typed"),
                   "typed",
                   ""},
        SecretCase{"NoInputRefuses",
                   {.yes = false, .no_input = true},
                   std::nullopt,
                   std::unexpected(Stop{error_message("k is encrypted and there is no terminal")}),
                   ""},
        SecretCase{"NoTerminalRefuses",
                   {},
                   std::nullopt,
                   std::unexpected(Stop{error_message("k is encrypted and there is no terminal")}),
                   ""},
        SecretCase{"CtrlCIsAnInterruption",
                   {},
                   os::PromptResult<std::string>(std::unexpected(CTRL_C)),
                   std::unexpected(Stop{UserExit{STATUS_INTERRUPTED}}),
                   ""}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace kestrov::core
