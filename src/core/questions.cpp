/*
 * Puts questions to the user through a Prompter and turns what happens into an answer or a Stop.
 * Questions::ask() first settles what needs no person: a safe answer under yes, then a refusal
 * under no_input. Only after that does the prompter run, and its errors are sorted by whether the
 * prompt was shown or interrupted. TerminalPrompter passes each kind of question to the matching
 * os call, and the record() overloads word the trace of an answer given without asking.
 */
#include "core/questions.hpp"

#include <type_traits>

#include "constants.hpp"
#include "core/output.hpp"

namespace kestrov::core {
namespace {

class TerminalPrompter final : public Prompter {
 public:
  os::PromptResult<Confirmation::Answer> ask(const Confirmation& question) override {
    return os::confirm(question.text, question.default_answer);
  }
  os::PromptResult<Menu::Answer> ask(const Menu& question) override {
    return os::select(question.text, question.items, question.default_item);
  }
  os::PromptResult<LineInput::Answer> ask(const LineInput& question) override {
    return os::input_line(question.text);
  }
  os::PromptResult<SecretInput::Answer> ask(const SecretInput& question) override {
    // The secret is read straight into a buffer of the largest allowed size and then cut to the
    // length typed, so no ordinary string holds it on the way.
    crypto::SecretBytes secret(question.max_length);
    auto length = os::read_secret(question.text, secret.span());
    if (!length) return std::unexpected(length.error());
    secret.truncate(*length);
    return secret;
  }
  // A text that cannot be shown ends the run with a failure when it ends (core/output.hpp).
  void show(std::string_view text) override { (void)write_to(Stream::error, text); }
};

// What an answered prompt leaves on the screen, for an answer given without asking.
std::string record(const Confirmation& question, Confirmation::Answer answer) {
  return os::confirmation_report(question.text, answer);
}
std::string record(const Menu& question, const Menu::Answer& answer) {
  // A menu answer may hold no choice; the index is used only when there is one, and otherwise
  // nothing is recorded.
  return answer ? os::choice_report(question.text, question.items[*answer]) : std::string();
}
std::string record(const LineInput& question, const LineInput::Answer& answer) {
  return question.text + ": " + answer + "\n";
}

Stop interaction_stop(const os::PromptError& error) {
  // An interrupt is no error to report: it ends the run with its own status and without a message.
  if (error.interrupted) return UserExit{STATUS_INTERRUPTED};
  return error_message("Failed to interact with user: " + error.reason);
}

}  // namespace

// The object is created on the first call and lasts until the program ends, so the reference can
// be kept for the whole run.
Prompter& terminal_prompter() {
  static TerminalPrompter terminal;
  return terminal;
}

template <class Kind>
Outcome<typename Kind::Answer> Questions::ask(const Question<Kind>& question) const {
  constexpr bool secret = std::is_same_v<Kind, SecretInput>;
  // The branch is left out for secrets at compile time, because record() has no overload for them
  // and a secret must not be echoed to the screen.
  if constexpr (!secret) {
    // Comes before the no_input test, so with both set a question that has a safe answer is
    // answered rather than refused. Without a safe answer, yes changes nothing.
    if (unattended_.yes && question.safe_answer) {
      prompter_->show(record(question.prompt, *question.safe_answer));
      return *question.safe_answer;
    }
  }
  const auto refuse = [&]() -> Outcome<typename Kind::Answer> {
    if (!question.refusal.text.empty()) prompter_->show(question.refusal.text);
    return std::unexpected(question.refusal.stop);
  };
  if (unattended_.no_input) return refuse();
  auto answer = prompter_->ask(question.prompt);
  if (!answer) {
    // Without a terminal a secret is refused as under --no-input: its refusal names the sources
    // that serve a run without a person.
    if (secret && !answer.error().shown && !answer.error().interrupted) return refuse();
    // When the prompt never appeared, the user has not seen what was being asked, so the
    // explanation and the hint are printed first. After a visible prompt, the stop is enough.
    if (!answer.error().shown) {
      if (!question.unshown_text.empty()) prompter_->show(question.unshown_text);
      if (!question.hint.empty()) prompter_->show("hint: " + question.hint + "\n");
    }
    return std::unexpected(interaction_stop(answer.error()));
  }
  return std::move(*answer);
}

// The template body lives in this source file, so each kind of question that others ask must be
// instantiated here. A new kind also needs an ask() in the prompter and, unless it is secret, a
// record().
template Outcome<Confirmation::Answer> Questions::ask(const Question<Confirmation>&) const;
template Outcome<Menu::Answer> Questions::ask(const Question<Menu>&) const;
template Outcome<LineInput::Answer> Questions::ask(const Question<LineInput>&) const;
template Outcome<SecretInput::Answer> Questions::ask(const Question<SecretInput>&) const;

}  // namespace kestrov::core
