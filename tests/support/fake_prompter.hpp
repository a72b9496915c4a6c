// A stand-in for the terminal behind the question seam: it gives the replies a test scripts, in
// order, and keeps what was asked and shown.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/questions.hpp"

namespace kestrov::testing_support {

// What the terminal gives when there is none, and when Ctrl-C is pressed at a drawn prompt.
inline const os::PromptError NO_TERMINAL{"Not a terminal", false, false};
inline const os::PromptError CTRL_C{"", true, true};

class FakePrompter final : public core::Prompter {
 public:
  // The replies to the prompts of each kind, taken in order. A prompt with no reply left fails
  // as if there were no terminal.
  std::deque<os::PromptResult<os::Answer>> confirmations;
  std::deque<os::PromptResult<core::Menu::Answer>> choices;
  std::deque<os::PromptResult<std::string>> lines;
  std::deque<os::PromptResult<std::string>> secrets;

  std::vector<std::string> asked;  // the text of each prompt, in order
  std::string shown;               // every text shown, one after the other

  os::PromptResult<os::Answer> ask(const core::Confirmation& question) override {
    return reply(question.text, confirmations);
  }
  os::PromptResult<core::Menu::Answer> ask(const core::Menu& question) override {
    return reply(question.text, choices);
  }
  os::PromptResult<std::string> ask(const core::LineInput& question) override {
    return reply(question.text, lines);
  }
  os::PromptResult<crypto::SecretBytes> ask(const core::SecretInput& question) override {
    auto reply_text = reply(question.text, secrets);
    if (!reply_text) return std::unexpected(reply_text.error());
    crypto::SecretBytes secret(reply_text->size());
    std::copy(reply_text->begin(), reply_text->end(), secret.data());
    return secret;
  }
  void show(std::string_view text) override { shown += text; }

 private:
  template <class T>
  os::PromptResult<T> reply(const std::string& text, std::deque<os::PromptResult<T>>& replies) {
    asked.push_back(text);
    if (replies.empty()) return std::unexpected(NO_TERMINAL);
    auto next = std::move(replies.front());
    replies.pop_front();
    return next;
  }
};

}  // namespace kestrov::testing_support
