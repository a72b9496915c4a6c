// Interactive prompts on the terminal: a yes/no confirmation, a secret read without echo, a menu
// and a text prompt.
//
// They draw on standard error in one plain presentation (no symbols or colours of their own;
// texts handed in may carry colour sequences already). The confirmation, the secret and the menu
// read raw keys without echo, from standard input when it is a terminal and from /dev/tty
// otherwise, and only while standard error is a terminal; they hide the cursor while they wait.
// The text prompt reads its keys the same way and edits the line itself, with the cursor shown.
//
// Whatever happens, the terminal is left as it was found: the mode and the cursor are restored
// on every return, and a prompt registers them with the signal clean-up (signal_cleanup.hpp) so
// that SIGINT, SIGTERM and SIGHUP arriving while it waits restore them before the signal ends
// the run. Ctrl-C typed in raw mode arrives as a byte, not a signal; it is reported as an
// interruption for the caller to end the run with.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/system_error.hpp"

namespace kestrov::os {

// Why a prompt gave no answer: a reason text ("Not a terminal", "end of input", a system
// error text), or the user pressed Ctrl-C.
struct PromptError {
  std::string reason;
  bool interrupted = false;
  // Whether the prompt had been drawn before it failed. When not, the user never saw its text,
  // and a caller that must stop may want to say on its own what the prompt would have said.
  bool shown = false;
  friend bool operator==(const PromptError&, const PromptError&) = default;
};

template <class T>
using PromptResult = std::expected<T, PromptError>;

// The answer to a yes/no question.
enum class Answer { yes, no };

// Shows `prompt`, a space and "[Y/n] " (or "[y/N] ", "[y/n] " by `default_answer`) and waits for
// y, Y, n, N or Enter (the default; ignored without one). Every other key is ignored. The line
// is then replaced by the prompt, a space and "yes" or "no".
PromptResult<Answer> confirm(std::string_view prompt, std::optional<Answer> default_answer);

// Shows `prompt` and reads a secret (a passphrase, a PIN) into `secret` without echoing anything
// of it: printable bytes are taken as typed (UTF-8 included), Backspace removes the last
// character, Ctrl-U all of them, Enter ends the answer and Ctrl-C interrupts; other keys and
// escape sequences are ignored. Returns the length of the answer (0 for an empty one); the
// prompt stays on its line and the cursor moves to the next. Only `secret`, which the caller
// owns and wipes, ever holds the answer's bytes; an answer longer than `secret` fails with
// "the answer is too long".
PromptResult<std::size_t> read_secret(std::string_view prompt, std::span<unsigned char> secret);

// Shows `prompt` + ":" and one line per item ("> " before the highlighted one, two spaces before
// the others), starting at `default_item`. Returns the chosen index (the menu is replaced by the
// prompt, ": " and the item), or nullopt when the user leaves with Esc or "q" (the menu is
// erased). Menus taller than the terminal are shown a page at a time.
//
// Only the last line of the prompt and the items are drawn again as the highlight moves, and
// on a choice only they are replaced: a prompt taller than the terminal (a long complaint) is
// written once. So a colour in the prompt's last line must begin on that line. Erasing never
// reaches above the top of the screen.
PromptResult<std::optional<std::size_t>> select(std::string_view prompt,
                                                std::span<const std::string> items,
                                                std::size_t default_item);

// Shows `prompt` + ": " and lets the user type a line, with the editing keys a shell offers:
// Left/Right, Home/End and Ctrl-A/Ctrl-E, Backspace/Delete, Ctrl-U (erase to the start), Ctrl-W
// (erase the word before the cursor); other keys are ignored, so no escape sequence enters the
// text. The cursor moves by what is shown: over a wide character at once, and over a character
// together with the combining marks after it. Enter on an empty line erases the prompt and asks
// again; on text, the prompt is replaced by the prompt, ": " and the answer.
PromptResult<std::string> input_line(std::string_view prompt);

// The line that an answered confirmation leaves on the screen: `prompt`, a space and "yes" or
// "no", with a line feed. A run that answers without asking writes the same record.
std::string confirmation_report(std::string_view prompt, Answer answer);

// The text that a menu leaves on the screen after a choice: `prompt`, ": " and the item, with a
// line feed. A run that chooses without asking writes the same record.
std::string choice_report(std::string_view prompt, std::string_view item);

// The pieces below hold no terminal state and are exposed for tests.
namespace terminal_detail {

enum class KeyKind {
  character,
  enter,
  escape,
  up,
  down,
  left,
  right,
  tab,
  back_tab,
  home,
  end,
  backspace,
  delete_forward,
  control,  // another Ctrl-letter
  interrupt,
  other
};

struct Key {
  KeyKind kind = KeyKind::other;
  char character = 0;  // the byte, for KeyKind::character and KeyKind::control
  friend bool operator==(const Key&, const Key&) = default;
};

// Reads one key from `fd`, decoding escape sequences; nullopt at end of input. A lone ESC is told
// apart from the start of a sequence by waiting `escape_wait_ms` for a following byte.
std::expected<std::optional<Key>, Errno> read_key(int fd, int escape_wait_ms = 50);

// Where the highlight is in a menu, and which page is shown.
class MenuState {
 public:
  // `rows` is the terminal height, 0 when unknown. Pages are used when the terminal has fewer
  // rows than the items plus two (the prompt line and the line the cursor rests on).
  MenuState(std::size_t item_count, std::size_t selected, std::size_t rows);

  enum class Action { none, choose, leave };
  Action apply(const Key& key);

  std::size_t selected() const { return selected_; }
  std::size_t page() const { return selected_ / page_size_; }
  std::size_t page_count() const { return (count_ + page_size_ - 1) / page_size_; }
  std::size_t page_size() const { return page_size_; }
  bool paged() const { return page_count() > 1; }

 private:
  std::size_t count_;
  std::size_t selected_;
  std::size_t page_size_;
};

// The menu as drawn: the prompt line (with ":" or the page mark) and the items of the current
// page, with no line feed after the last one.
std::string menu_frame(std::string_view prompt, std::span<const std::string> items,
                       const MenuState& state);

// The end of the frame that changes with the highlight: the prompt's last line (after its last
// line feed) with ":" or the page mark, and the items of the current page.
std::string menu_tail(std::string_view prompt, std::span<const std::string> items,
                      const MenuState& state);

// The line being typed at the text prompt, and where in it the cursor stands.
class LineEditor {
 public:
  enum class Action { none, edited, submit };
  // Ignores every key it has no use for. A character arrives a byte at a time; one of several
  // bytes enters the text when it is whole.
  Action apply(const Key& key);

  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }  // a byte offset into text()

 private:
  // The offset of the shown character before or after the cursor (a character with the
  // combining marks after it), or the cursor itself at either end.
  std::size_t previous_stop() const;
  std::size_t next_stop() const;
  void insert(std::string_view bytes);
  void erase(std::size_t from, std::size_t to);

  std::string text_;
  std::size_t cursor_ = 0;
  std::string pending_;  // the first bytes of a character not yet whole
};

// Where a cursor stands after `shown` is written from the start of a row on a terminal `columns`
// wide (0: no wrapping): a character too wide for the rest of a row starts the next one, and a
// row filled to its end puts the cursor at the start of the next.
struct Place {
  std::size_t row = 0;
  std::size_t column = 0;
  friend bool operator==(const Place&, const Place&) = default;
};
Place place_after(std::string_view shown, std::size_t columns);

// The text prompt's line drawn from the start of its first row: `prompt_line` (the prompt's last
// line, with no control sequences) and the text, then the moves that put the cursor where the
// editor has it; and the rows the cursor and the end of the line stand below the first.
struct LineFrame {
  std::string text;
  std::size_t cursor_row = 0;
  std::size_t end_row = 0;
};
LineFrame line_frame(std::string_view prompt_line, const LineEditor& editor, std::size_t columns);

// How many terminal rows `text` takes on a terminal `columns` wide: one per line, more for
// lines that wrap. Colour sequences take no room. `columns` 0 means no wrapping.
std::size_t rows_taken(std::string_view text, std::size_t columns);

// The sequence that erases `rows` rows drawn last, ending at the start of the first of them.
// On a screen of `screen_rows` rows (0 when unknown) at most that many are erased: rows that
// scrolled off the top are out of reach, and moving up past the top would erase what is below.
std::string erase_rows(std::size_t rows, std::size_t screen_rows);

}  // namespace terminal_detail
}  // namespace kestrov::os
