// The questions a run puts to the user, and the one place that decides how each is settled: by
// --yes, by --no-input, or by whoever answers (the terminal in a run, a fake in tests).
//
// --yes gives a question's safe answer, where it has one, without asking, and leaves the record
// that the prompt would have left. --no-input ends the run at any question that --yes does not
// settle, in that question's own words. Otherwise the question is asked; a prompt that gives no
// answer ends the run too: Ctrl-C as an interruption (status 130), anything else (no terminal,
// end of input) as "Failed to interact with user: " and the reason, after the question's own
// text and a "hint: " line naming the flag that settles it when the prompt could not show it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "crypto/secret_bytes.hpp"
#include "os/terminal.hpp"

namespace kestrov::core {

// How a run treats its questions, from --yes and --no-input.
struct Unattended {
  // Answer the questions that have a safe answer without asking: replace a signature that was
  // found, overwrite an existing destination.
  bool yes = false;
  // Never read from the terminal: a question that `yes` does not answer ends the run.
  bool no_input = false;
  friend bool operator==(const Unattended&, const Unattended&) = default;
};

// The kinds of question, as os/terminal.hpp draws them.

// Yes or no; Enter gives `default_answer` when there is one.
struct Confirmation {
  using Answer = os::Answer;
  std::string text;
  std::optional<os::Answer> default_answer;
};

// One of `items`, or none when the user leaves (Esc, "q").
struct Menu {
  using Answer = std::optional<std::size_t>;
  std::string text;
  std::vector<std::string> items;
  std::size_t default_item = 0;
};

// A line of text, never empty.
struct LineInput {
  using Answer = std::string;
  std::string text;
};

// A secret (a passphrase, a PIN) read without echo into wiped memory; may be empty. `text` is the
// whole prompt ("Enter passphrase for KEY: "). --yes never answers it; with --no-input, and
// also when there is no terminal to ask on, the question's refusal ends the run, since a secret
// has sources of its own for a run without a person (the refusal names them).
struct SecretInput {
  using Answer = crypto::SecretBytes;
  std::string text;
  std::size_t max_length = 1024;
};

// Whoever answers: the terminal in a run, a fake in tests. Each `ask` is the prompt of
// os/terminal.hpp with its contract. A new kind of question adds its `ask` here and, in
// questions.cpp, the record its prompt leaves.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual os::PromptResult<Confirmation::Answer> ask(const Confirmation& question) = 0;
  virtual os::PromptResult<Menu::Answer> ask(const Menu& question) = 0;
  virtual os::PromptResult<LineInput::Answer> ask(const LineInput& question) = 0;
  virtual os::PromptResult<SecretInput::Answer> ask(const SecretInput& question) = 0;
  // Writes `text` where the questions are asked, for the user to read: the record of a question
  // settled without asking, or the text of one that could not be shown.
  virtual void show(std::string_view text) = 0;
};

// The terminal: os::confirm, os::select, os::input_line and os::read_secret, with texts shown
// on standard error.
Prompter& terminal_prompter();

// How --no-input ends the run at a question: `text` is shown (nothing when empty), then `stop`
// ends the run.
struct Refusal {
  std::string text;
  Stop stop;
};

// A question with what the run does when no one answers it.
template <class Kind>
struct Question {
  Kind prompt;
  // The answer --yes gives; none when no answer is safe to give unasked. (For a Menu, the item
  // as a std::size_t: an empty Menu::Answer here would mean "leave".)
  std::optional<typename Kind::Answer> safe_answer;
  Refusal refusal;
  // Shown when the prompt failed before it was drawn (no terminal), so that the user still
  // learns what was asked; nothing when empty.
  std::string unshown_text;
  // Shown after `unshown_text` as "hint: " and this with a line feed: how a run without a
  // terminal settles the question ("pass --yes to replace it, ..."); nothing when empty.
  std::string hint{};
};

// The questions of one run: settled by `unattended` where it can, put to `prompter` otherwise.
class Questions {
 public:
  Questions(Unattended unattended, Prompter& prompter)
      : unattended_(unattended), prompter_(&prompter) {}

  // The answer to `question`, settled as the opening comment of this file says. Defined for
  // Confirmation, Menu, LineInput and SecretInput.
  template <class Kind>
  Outcome<typename Kind::Answer> ask(const Question<Kind>& question) const;

  // Shows `text` where the questions are asked, whatever --yes and --no-input say: what the user
  // should know before a secret is used, such as a token that has few PIN tries left.
  void note(std::string_view text) const { prompter_->show(text); }

 private:
  Unattended unattended_;
  Prompter* prompter_;
};

}  // namespace kestrov::core
