/*
 * Checks how a token's PIN is found through the callback that PinSupply hands out. The tests make
 * a request, call the callback and look at the PIN, the questions asked or the stop left behind.
 * The callback itself can only give a PIN or none, so the reason for giving none stays in the
 * PinSupply until take_stop fetches it. The sources are tried in a fixed order: the value in the
 * request, the file it names, the environment's PIN and last the prompt.
 */
#include "core/pin_supply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "case_names.hpp"
#include "fake_prompter.hpp"
#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::FakePrompter;

crypto::SecretBytes secret(std::string_view text) {
  crypto::SecretBytes bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

std::string text_of(const std::optional<crypto::SecretBytes>& pin) {
  // "(none)" keeps a missing PIN apart from an empty one.
  return pin ? std::string(crypto::text_of(pin->view())) : "(none)";
}

// A request for token "card", with what the URI says about the PIN.
crypto::PinRequest request(std::optional<std::string_view> pin_value = std::nullopt,
                           std::optional<std::string> pin_source = std::nullopt) {
  crypto::PinRequest made;
  made.token_label = "card";
  if (pin_value) made.pin_value = crypto::bytes_of(*pin_value);
  made.pin_source = std::move(pin_source);
  return made;
}

// Which source gives the PIN, with every source after it present too.
struct SourceCase {
  std::string name;
  bool pin_value;
  bool pin_source;
  bool environment;
  std::string expected;
};

class PinOrder : public testing::TestWithParam<SourceCase> {};

TEST_P(PinOrder, TheFirstSourceThatHasAPinGivesIt) {
  const SourceCase& c = GetParam();
  testing_support::ScratchDir dir;
  // The line end is not part of the PIN: the expected text is "from-file" without it.
  const std::string file = dir.file("pin", "from-file\n");
  ::chmod(file.c_str(), 0600);
  KeySecrets secrets;
  if (c.environment) secrets.pin = secret("from-environment");
  FakePrompter prompter;
  // A reply waits in every case, so an empty asked shows that an earlier source was used, not that
  // nobody could answer.
  prompter.secrets.push_back("typed");
  const Questions questions({}, prompter);
  PinSupply supply({secrets, questions}, PinSupply::Reuse::whole_run);

  const auto pin = supply.callback()(
      request(c.pin_value ? std::optional<std::string_view>("from-uri") : std::nullopt,
              c.pin_source ? std::optional<std::string>("file:" + file) : std::nullopt));
  EXPECT_EQ(text_of(pin), c.expected);
  if (c.expected == "typed") {
    EXPECT_EQ(prompter.asked, std::vector<std::string>{"Enter PIN for token 'card': "});
  } else {
    EXPECT_TRUE(prompter.asked.empty());
  }
  EXPECT_FALSE(supply.take_stop().has_value());
}

// Each row drops the source that won the row before, so its expected PIN shows which one comes
// next.
INSTANTIATE_TEST_SUITE_P(
    Table, PinOrder,
    testing::Values(SourceCase{"pin-value", true, true, true, "from-uri"},
                    SourceCase{"pin-source", false, true, true, "from-file"},
                    SourceCase{"KESTROV_PIN", false, false, true, "from-environment"},
                    SourceCase{"the prompt", false, false, false, "typed"}),
    testing_support::named_by_text([](const SourceCase& c) { return c.name; }));

TEST(PinSupply, WithNoOneToAskItGivesNoPinAndSaysWhatToSet) {
  KeySecrets secrets;
  // Nobody can be asked in two ways: the prompter has no reply, or no_input forbids the question.
  // Both must end in the same message, and yes does not change that.
  for (const Unattended unattended : {Unattended{}, Unattended{.yes = true, .no_input = true}}) {
    FakePrompter prompter;  // no reply: as if there were no terminal
    const Questions questions(unattended, prompter);
    PinSupply supply({secrets, questions}, PinSupply::Reuse::whole_run);
    EXPECT_FALSE(supply.callback()(request()).has_value());
    EXPECT_EQ(supply.take_stop(),
              std::optional<Stop>(error_message(
                  "token 'card' needs a PIN and there is no terminal to ask for it: set "
                  "KESTROV_PIN or pin-source")));
  }
}

TEST(PinSupply, APinFileOthersCanReadIsRefused) {
  testing_support::ScratchDir dir;
  const std::string file = dir.file("pin", "1234");
  ::chmod(file.c_str(), 0644);
  KeySecrets secrets;
  // This PIN is there to be passed over: a refused file ends the search and does not fall through
  // to the environment.
  secrets.pin = secret("never used");
  FakePrompter prompter;
  const Questions questions({}, prompter);
  PinSupply supply({secrets, questions}, PinSupply::Reuse::whole_run);
  EXPECT_FALSE(supply.callback()(request(std::nullopt, "file:" + file)).has_value());
  EXPECT_EQ(supply.take_stop(),
            std::optional<Stop>(
                error_message("Failed to use signing key: the PIN file " + file +
                              " can be read or changed by others (mode 0644): chmod 600 " + file)));
  EXPECT_TRUE(prompter.asked.empty());
}

TEST(PinSupply, CtrlCAtThePromptEndsTheRunAndNothingIsAskedAfterIt) {
  KeySecrets secrets;
  FakePrompter prompter;
  prompter.secrets.push_back(std::unexpected(testing_support::CTRL_C));
  prompter.secrets.push_back("never typed");
  const Questions questions({}, prompter);
  // With Reuse::never no PIN is carried over, so the second request asks nothing only because
  // Ctrl-C ended the first. The second reply is left in the queue.
  PinSupply supply({secrets, questions}, PinSupply::Reuse::never);
  const auto callback = supply.callback();
  EXPECT_FALSE(callback(request()).has_value());
  EXPECT_FALSE(callback(request()).has_value());
  EXPECT_EQ(prompter.asked.size(), 1u);
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(supply.take_stop(), std::optional<Stop>(UserExit{130}));
}

TEST(PinSupply, OnePinServesTheWholeRunButEachTokenOfAListingIsAskedAnew) {
  KeySecrets secrets;
  for (const auto reuse : {PinSupply::Reuse::whole_run, PinSupply::Reuse::never}) {
    FakePrompter prompter;
    prompter.secrets.push_back("first");
    prompter.secrets.push_back("second");
    const Questions questions({}, prompter);
    PinSupply supply({secrets, questions}, reuse);
    const auto callback = supply.callback();
    EXPECT_EQ(text_of(callback(request())), "first");
    // Both modes get the same two requests. whole_run keeps "first" and asks once; never goes back
    // to the prompter and gets "second".
    const bool again = reuse == PinSupply::Reuse::never;
    EXPECT_EQ(text_of(callback(request())), again ? "second" : "first");
    EXPECT_EQ(prompter.asked.size(), again ? 2u : 1u);
  }
}

TEST(PinSupply, WarnsBeforeAPinIsTriedWhenTheTokenHasFewTriesLeft) {
  KeySecrets secrets;
  secrets.pin = secret("1234");
  // final_try outranks count_low: with both set only the stronger warning is shown, not the two
  // together.
  const std::vector<std::tuple<bool, bool, std::string>> cases = {
      {false, false, ""},
      {true, false, "Warning: token 'card' has only a few PIN tries left\n"},
      {true, true, "Warning: one more wrong PIN locks token 'card'\n"},
  };
  for (const auto& [count_low, final_try, warning] : cases) {
    FakePrompter prompter;
    // no_input blocks questions but not warnings, which still reach the prompter.
    const Questions questions({.yes = false, .no_input = true}, prompter);
    PinSupply supply({secrets, questions}, PinSupply::Reuse::whole_run);
    auto asked = request();
    asked.count_low = count_low;
    asked.final_try = final_try;
    EXPECT_EQ(text_of(supply.callback()(asked)), "1234");
    EXPECT_EQ(prompter.shown, warning);
  }
}

}  // namespace
}  // namespace kestrov::core
