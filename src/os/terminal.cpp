#include "os/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "os/files.hpp"
#include "os/signal_cleanup.hpp"
#include "text/width.hpp"

namespace kestrov::os {
namespace {

using terminal_detail::Key;
using terminal_detail::KeyKind;
using terminal_detail::MenuState;

constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr int ESCAPE_WAIT_MS = 50;

PromptError failure(std::string reason) { return PromptError{.reason = std::move(reason)}; }
PromptError system_failure(Errno error) { return failure(system_error_text(error)); }
PromptError end_of_input() { return failure("end of input"); }

struct TerminalSize {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

TerminalSize terminal_size() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

std::expected<void, PromptError> draw(std::string_view text) {
  if (auto written = write_all(STDERR_FILENO, text); !written) {
    return std::unexpected(system_failure(written.error()));
  }
  return {};
}

// Raw key input for the length of one prompt: keys unechoed and unbuffered, the cursor hidden,
// and the terminal registered to be restored if a signal ends the run. The destructor undoes
// exactly what start() did, in reverse.
class RawSession {
 public:
  RawSession() = default;
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  ~RawSession() { end(); }

  // Shows the cursor, restores the mode, and only then withdraws the terminal from the signal
  // handler. Called early so that the report of an answer is the last thing written; safe to
  // call again.
  void end() {
    if (cursor_hidden_) (void)write_all(STDERR_FILENO, SHOW_CURSOR);
    if (mode_changed_) (void)::tcsetattr(fd_, TCSANOW, &saved_);
    if (registered_) forget_terminal();
    cursor_hidden_ = mode_changed_ = registered_ = false;
  }

  // `hide_cursor` is false for a prompt whose cursor shows where the typing goes.
  std::expected<void, PromptError> start(bool hide_cursor = true) {
    if (::isatty(STDERR_FILENO) != 1) return std::unexpected(failure("Not a terminal"));
    if (::isatty(STDIN_FILENO) == 1) {
      fd_ = STDIN_FILENO;
    } else {
      auto tty = Fd::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (!tty) return std::unexpected(system_failure(tty.error()));
      tty_ = std::move(*tty);
      fd_ = tty_.get();
    }
    if (::tcgetattr(fd_, &saved_) != 0) return std::unexpected(system_failure(Errno::last()));

    // A signal that ends the run meanwhile also shows the cursor again and leaves the
    // unanswered prompt standing on a line of its own.
    restore_terminal_on_signal(fd_, saved_, std::string(SHOW_CURSOR) + "\n");
    registered_ = true;

    struct termios raw = saved_;
    // ISIG off: Ctrl-C arrives as a byte, so the run can end through its normal return path.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return std::unexpected(system_failure(Errno::last()));
    mode_changed_ = true;

    if (!hide_cursor) return {};
    cursor_hidden_ = true;
    return draw(HIDE_CURSOR);
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;  // standard input, or tty_
  Fd tty_;       // /dev/tty, opened when standard input is not the terminal
  bool mode_changed_ = false;
  bool cursor_hidden_ = false;
  bool registered_ = false;
  struct termios saved_ {};
};

// What stands after the last line feed of `text`: the line the cursor ends on.
std::string_view last_line(std::string_view text) {
  const auto feed = text.rfind('\n');
  return feed == std::string_view::npos ? text : text.substr(feed + 1);
}

// Erases `text`, drawn last on a screen of `size`.
std::string erase_drawn(std::string_view text, const TerminalSize& size) {
  return terminal_detail::erase_rows(terminal_detail::rows_taken(text, size.columns), size.rows);
}

// A failure after the prompt was drawn.
std::unexpected<PromptError> after_shown(PromptError error) {
  error.shown = true;
  return std::unexpected(std::move(error));
}

// Reads the next key; Ctrl-C becomes an interruption, a read failure its reason. Before leaving
// on Ctrl-C, `to_last_row` takes the cursor to the last row the prompt drew.
std::expected<Key, PromptError> next_key(int fd, std::string_view to_last_row = {}) {
  auto read = terminal_detail::read_key(fd, ESCAPE_WAIT_MS);
  if (!read) return std::unexpected(system_failure(read.error()));
  if (!*read) return std::unexpected(end_of_input());
  const Key& key = **read;
  if (key.kind == KeyKind::interrupt) {
    // Leave the unanswered prompt standing and move to a fresh line for whatever comes next.
    (void)write_all(STDERR_FILENO, std::string(to_last_row) + "\n");
    return std::unexpected(PromptError{.reason = "Interrupted", .interrupted = true});
  }
  return key;
}

// One byte, retrying interruptions. 0 at end of input, -1 with errno on failure.
ssize_t read_byte(int fd, char& byte) {
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Moves the cursor `rows` up or down ('A' or 'B'); nothing for none.
std::string move_rows(std::size_t rows, char direction) {
  return rows == 0 ? std::string() : "\x1b[" + std::to_string(rows) + direction;
}

// Consumes the rest of an escape sequence whose ESC was just read, up to its final byte as
// read_key finds it; nothing more for a lone Esc.
std::expected<void, PromptError> skip_escape_sequence(int fd) {
  struct pollfd wait {
    fd, POLLIN, 0
  };
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, ESCAPE_WAIT_MS);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(system_failure(Errno::last()));
  if (ready == 0) return {};
  char introducer = 0;
  if (read_byte(fd, introducer) <= 0 || (introducer != '[' && introducer != 'O')) return {};
  for (int length = 0; length < 32; ++length) {
    char next = 0;
    if (read_byte(fd, next) <= 0 || (next >= 0x40 && next <= 0x7e)) return {};
  }
  return {};
}

}  // namespace

namespace terminal_detail {

std::expected<std::optional<Key>, Errno> read_key(int fd, int escape_wait_ms) {
  char byte = 0;
  ssize_t got = read_byte(fd, byte);
  if (got < 0) return std::unexpected(Errno::last());
  if (got == 0) return std::nullopt;

  switch (byte) {
    case '\x03': return Key{KeyKind::interrupt};
    case '\r':
    case '\n': return Key{KeyKind::enter};
    case '\t': return Key{KeyKind::tab};
    case '\x1b': break;
    case '\x7f':
    case '\x08': return Key{KeyKind::backspace};
    default:
      if (static_cast<unsigned char>(byte) >= 0x20) return Key{KeyKind::character, byte};
      return Key{KeyKind::control, byte};
  }

  // ESC alone is the Esc key; ESC followed at once by more bytes starts a sequence.
  struct pollfd wait {
    fd, POLLIN, 0
  };
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, escape_wait_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(Errno::last());
  if (ready == 0) return Key{KeyKind::escape};

  char introducer = 0;
  got = read_byte(fd, introducer);
  if (got < 0) return std::unexpected(Errno::last());
  if (got == 0) return std::nullopt;
  if (introducer != '[' && introducer != 'O') return Key{KeyKind::other};

  // Parameter and intermediate bytes up to the final byte (0x40 to 0x7E). A runaway sequence
  // is cut short rather than read for ever.
  std::string parameters;
  for (int length = 0; length < 32; ++length) {
    char next = 0;
    got = read_byte(fd, next);
    if (got < 0) return std::unexpected(Errno::last());
    if (got == 0) return std::nullopt;
    if (next >= 0x40 && next <= 0x7e) {
      switch (next) {
        case 'A': return Key{KeyKind::up};
        case 'B': return Key{KeyKind::down};
        case 'C': return Key{KeyKind::right};
        case 'D': return Key{KeyKind::left};
        case 'Z': return Key{KeyKind::back_tab};
        case 'H': return Key{KeyKind::home};
        case 'F': return Key{KeyKind::end};
        case '~':
          // The keypad as VT220 and rxvt number it.
          if (parameters == "1" || parameters == "7") return Key{KeyKind::home};
          if (parameters == "4" || parameters == "8") return Key{KeyKind::end};
          if (parameters == "3") return Key{KeyKind::delete_forward};
          return Key{KeyKind::other};
        default: return Key{KeyKind::other};
      }
    }
    parameters.push_back(next);
  }
  return Key{KeyKind::other};
}

MenuState::MenuState(std::size_t item_count, std::size_t selected, std::size_t rows)
    : count_(std::max<std::size_t>(item_count, 1)),
      selected_(std::min(selected, count_ - 1)),
      page_size_(count_) {
  if (rows > 0 && rows < count_ + 2) page_size_ = rows > 2 ? rows - 2 : 1;
}

MenuState::Action MenuState::apply(const Key& key) {
  const char c = key.kind == KeyKind::character ? key.character : '\0';
  if (key.kind == KeyKind::down || key.kind == KeyKind::tab || c == 'j') {
    selected_ = (selected_ + 1) % count_;
  } else if (key.kind == KeyKind::up || key.kind == KeyKind::back_tab || c == 'k') {
    selected_ = (selected_ + count_ - 1) % count_;
  } else if (paged() && (key.kind == KeyKind::right || c == 'l')) {
    selected_ = (page() + 1) % page_count() * page_size_;
  } else if (paged() && (key.kind == KeyKind::left || c == 'h')) {
    selected_ = (page() + page_count() - 1) % page_count() * page_size_;
  } else if (key.kind == KeyKind::enter || c == ' ') {
    return Action::choose;
  } else if (key.kind == KeyKind::escape || c == 'q') {
    return Action::leave;
  }
  return Action::none;
}

std::string menu_frame(std::string_view prompt, std::span<const std::string> items,
                       const MenuState& state) {
  return std::string(prompt.substr(0, prompt.size() - last_line(prompt).size())) +
         menu_tail(prompt, items, state);
}

std::string menu_tail(std::string_view prompt, std::span<const std::string> items,
                      const MenuState& state) {
  std::string frame(last_line(prompt));
  if (state.paged()) {
    frame += " [Page " + std::to_string(state.page() + 1) + "/" +
             std::to_string(state.page_count()) + "] ";
  } else {
    frame += ":";
  }
  const std::size_t first = state.page() * state.page_size();
  const std::size_t end = std::min(items.size(), first + state.page_size());
  for (std::size_t i = first; i < end; ++i) {
    frame += i == state.selected() ? "\n> " : "\n  ";
    frame += items[i];
  }
  return frame;
}

LineEditor::Action LineEditor::apply(const Key& key) {
  switch (key.kind) {
    case KeyKind::character: {
      const auto byte = static_cast<unsigned char>(key.character);
      const bool continues = byte >= 0x80 && byte < 0xc0 && !pending_.empty();
      bool flushed = false;
      if (!continues && !pending_.empty()) {
        // A character cut short by another is kept as it came: a file name may hold any bytes.
        insert(std::exchange(pending_, {}));
        flushed = true;
      }
      if (!continues && byte < 0xc0) {
        insert(std::string_view(&key.character, 1));
        return Action::edited;
      }
      pending_.push_back(key.character);
      const auto lead = static_cast<unsigned char>(pending_.front());
      const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
      if (pending_.size() < length) return flushed ? Action::edited : Action::none;
      insert(std::exchange(pending_, {}));
      return Action::edited;
    }
    case KeyKind::enter: return Action::submit;
    case KeyKind::left: cursor_ = previous_stop(); return Action::edited;
    case KeyKind::right: cursor_ = next_stop(); return Action::edited;
    case KeyKind::home: cursor_ = 0; return Action::edited;
    case KeyKind::end: cursor_ = text_.size(); return Action::edited;
    case KeyKind::backspace: erase(previous_stop(), cursor_); return Action::edited;
    case KeyKind::delete_forward: erase(cursor_, next_stop()); return Action::edited;
    case KeyKind::control:
      switch (key.character) {
        case '\x01': cursor_ = 0; return Action::edited;             // Ctrl-A
        case '\x05': cursor_ = text_.size(); return Action::edited;  // Ctrl-E
        case '\x15': erase(0, cursor_); return Action::edited;       // Ctrl-U
        case '\x17': {                                               // Ctrl-W
          // As a shell does: the spaces before the cursor, then the word before them.
          std::size_t from = cursor_;
          while (from > 0 && text_[from - 1] == ' ') --from;
          while (from > 0 && text_[from - 1] != ' ') --from;
          erase(from, cursor_);
          return Action::edited;
        }
        default: return Action::none;
      }
    default: return Action::none;
  }
}

std::size_t LineEditor::next_stop() const {
  if (cursor_ >= text_.size()) return text_.size();
  const std::string_view rest = std::string_view(text_).substr(cursor_);
  std::size_t at = text::first_shown(rest).bytes;
  while (at < rest.size() && text::first_shown(rest.substr(at)).columns == 0)
    at += text::first_shown(rest.substr(at)).bytes;
  return cursor_ + at;
}

std::size_t LineEditor::previous_stop() const {
  // Characters are found from the start: stepping back through bytes could land inside one.
  std::size_t stop = 0;
  for (std::size_t at = 0; at < cursor_;) {
    stop = at;
    const std::string_view rest = std::string_view(text_).substr(at);
    at += text::first_shown(rest).bytes;
    while (at < text_.size() && text::first_shown(std::string_view(text_).substr(at)).columns == 0)
      at += text::first_shown(std::string_view(text_).substr(at)).bytes;
  }
  return stop;
}

void LineEditor::insert(std::string_view bytes) {
  text_.insert(cursor_, bytes);
  cursor_ += bytes.size();
}

void LineEditor::erase(std::size_t from, std::size_t to) {
  text_.erase(from, to - from);
  cursor_ = from;
}

Place place_after(std::string_view shown, std::size_t columns) {
  Place place;
  while (!shown.empty()) {
    const text::Shown next = text::first_shown(shown);
    if (columns > 0 && place.column + next.columns > columns) place = {place.row + 1, 0};
    place.column += next.columns;
    shown.remove_prefix(next.bytes);
  }
  if (columns > 0 && place.column >= columns) place = {place.row + 1, 0};
  return place;
}

LineFrame line_frame(std::string_view prompt_line, const LineEditor& editor, std::size_t columns) {
  const std::string shown = std::string(prompt_line) + editor.text();
  const Place end = place_after(shown, columns);
  const Place cursor =
      place_after(std::string_view(shown).substr(0, prompt_line.size() + editor.cursor()), columns);
  std::string out = shown;
  // A terminal holds the cursor on a row filled to its end until more comes: take it down to
  // the row where place_after counts it.
  if (end.row > 0 && end.column == 0) out += "\r\n";
  out += move_rows(end.row - cursor.row, 'A') + "\r";
  if (cursor.column > 0) out += "\x1b[" + std::to_string(cursor.column) + "C";
  return {out, cursor.row, end.row};
}

std::size_t rows_taken(std::string_view text, std::size_t columns) {
  std::size_t rows = 0;
  std::size_t width = 0;
  auto end_line = [&] { rows += columns == 0 || width == 0 ? 1 : (width + columns - 1) / columns; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      end_line();
      width = 0;
    } else if (byte == 0x1b) {
      // A control sequence takes no room: skip to its final byte.
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      }
    } else if (byte == '\t') {
      width = (width / 8 + 1) * 8;
    } else if (byte == '\r') {
      width = 0;
    } else if ((byte & 0xc0) != 0x80 && byte >= 0x20) {
      ++width;  // one column per character; continuation bytes add none
    }
  }
  end_line();
  return rows;
}

std::string erase_rows(std::size_t rows, std::size_t screen_rows) {
  if (screen_rows > 0) rows = std::min(rows, screen_rows);
  if (rows == 0) return {};
  std::string out = "\r\x1b[2K";
  for (std::size_t i = 1; i < rows; ++i) out += "\x1b[1A\x1b[2K";
  return out;
}

}  // namespace terminal_detail

using terminal_detail::erase_rows;
using terminal_detail::rows_taken;

std::string confirmation_report(std::string_view prompt, Answer answer) {
  return std::string(prompt) + (answer == Answer::yes ? " yes\n" : " no\n");
}

std::string choice_report(std::string_view prompt, std::string_view item) {
  return std::string(prompt) + ": " + std::string(item) + "\n";
}

PromptResult<Answer> confirm(std::string_view prompt, std::optional<Answer> default_answer) {
  RawSession session;
  if (auto started = session.start(); !started) return std::unexpected(started.error());

  const std::string_view choices = !default_answer                 ? "[y/n] "
                                   : default_answer == Answer::yes ? "[Y/n] "
                                                                   : "[y/N] ";
  const std::string frame = std::string(prompt) + " " + std::string(choices);
  if (auto drawn = draw(frame); !drawn) return std::unexpected(drawn.error());

  for (;;) {
    auto key = next_key(session.fd());
    if (!key) return after_shown(key.error());
    const char typed = key->kind == KeyKind::character ? key->character : '\0';
    std::optional<Answer> answer;
    if (typed == 'y' || typed == 'Y') answer = Answer::yes;
    if (typed == 'n' || typed == 'N') answer = Answer::no;
    if (key->kind == KeyKind::enter) answer = default_answer;
    if (!answer) continue;

    const std::string report =
        erase_drawn(frame, terminal_size()) + confirmation_report(prompt, *answer);
    session.end();
    if (auto drawn = draw(report); !drawn) return after_shown(drawn.error());
    return *answer;
  }
}

PromptResult<std::size_t> read_secret(std::string_view prompt, std::span<unsigned char> secret) {
  RawSession session;
  if (auto started = session.start(); !started) return std::unexpected(started.error());
  if (auto drawn = draw(prompt); !drawn) return std::unexpected(drawn.error());

  std::size_t length = 0;
  for (;;) {
    char byte = 0;
    const ssize_t got = read_byte(session.fd(), byte);
    if (got < 0) return after_shown(system_failure(Errno::last()));
    if (got == 0) {
      (void)write_all(STDERR_FILENO, "\n");
      return after_shown(end_of_input());
    }
    const auto value = static_cast<unsigned char>(byte);
    if (value == 0x03) {
      (void)write_all(STDERR_FILENO, "\n");
      return after_shown(PromptError{.reason = "Interrupted", .interrupted = true});
    }
    if (value == '\r' || value == '\n') break;
    if (value == 0x7F || value == 0x08) {
      // The last character: its continuation bytes, then the byte that began it.
      while (length > 0 && (secret[length - 1] & 0xC0) == 0x80) --length;
      if (length > 0) --length;
      continue;
    }
    if (value == 0x15) {
      length = 0;
      continue;
    }
    if (value == 0x1B) {
      // An escape sequence (an arrow key, say) is read whole and ignored, like any key that is
      // no character.
      if (auto key = skip_escape_sequence(session.fd()); !key) return after_shown(key.error());
      continue;
    }
    if (value < 0x20) continue;
    if (length == secret.size()) {
      (void)write_all(STDERR_FILENO, "\n");
      return after_shown(failure("the answer is too long"));
    }
    secret[length++] = value;
  }
  session.end();
  if (auto drawn = draw("\n"); !drawn) return after_shown(drawn.error());
  return length;
}

PromptResult<std::optional<std::size_t>> select(std::string_view prompt,
                                                std::span<const std::string> items,
                                                std::size_t default_item) {
  RawSession session;
  if (auto started = session.start(); !started) return std::unexpected(started.error());

  MenuState state(items.size(), default_item, terminal_size().rows);
  if (auto drawn = draw(terminal_detail::menu_frame(prompt, items, state)); !drawn) {
    return std::unexpected(drawn.error());
  }
  // What a move or a choice replaces; the rest of the prompt stays as it was first drawn.
  std::string tail = terminal_detail::menu_tail(prompt, items, state);

  for (;;) {
    auto key = next_key(session.fd());
    if (!key) return after_shown(key.error());
    const std::size_t before = state.selected();
    const auto action = state.apply(*key);
    const TerminalSize size = terminal_size();

    if (action == MenuState::Action::choose) {
      // Only the prompt's last line was erased: the lines above it stand as they were drawn.
      const std::string report =
          erase_drawn(tail, size) + choice_report(last_line(prompt), items[state.selected()]);
      session.end();
      if (auto drawn = draw(report); !drawn) return after_shown(drawn.error());
      return state.selected();
    }
    if (action == MenuState::Action::leave) {
      session.end();
      const std::string erase =
          erase_drawn(terminal_detail::menu_frame(prompt, items, state), size);
      if (auto drawn = draw(erase); !drawn) return after_shown(drawn.error());
      return std::nullopt;
    }
    if (state.selected() != before) {
      std::string moved = terminal_detail::menu_tail(prompt, items, state);
      if (auto drawn = draw(erase_drawn(tail, size) + moved); !drawn)
        return after_shown(drawn.error());
      tail = std::move(moved);
    }
  }
}

PromptResult<std::string> input_line(std::string_view prompt) {
  RawSession session;
  if (auto started = session.start(/*hide_cursor=*/false); !started) {
    return std::unexpected(started.error());
  }
  const std::string asked = std::string(prompt) + ": ";
  const std::string_view prompt_line = last_line(asked);
  for (;;) {
    if (auto drawn = draw(asked); !drawn) return std::unexpected(drawn.error());
    terminal_detail::LineEditor editor;
    terminal_detail::LineFrame frame{std::string(prompt_line), 0, 0};
    for (;;) {
      auto key = next_key(session.fd(), move_rows(frame.end_row - frame.cursor_row, 'B'));
      if (!key) return after_shown(key.error());
      const auto action = editor.apply(*key);
      if (action == terminal_detail::LineEditor::Action::none) continue;

      // Redraw from the start of the prompt's last line, where the answer begins.
      const TerminalSize size = terminal_size();
      std::string out = move_rows(frame.cursor_row, 'A') + "\r\x1b[J";
      if (action == terminal_detail::LineEditor::Action::edited) {
        frame = terminal_detail::line_frame(prompt_line, editor, size.columns);
        if (auto drawn = draw(out + frame.text); !drawn) return after_shown(drawn.error());
        continue;
      }
      // Enter: the prompt is erased whole, and written again with the answer, or asked again.
      out += erase_rows(rows_taken(asked, size.columns), size.rows);
      if (editor.text().empty()) {
        if (auto drawn = draw(out); !drawn) return after_shown(drawn.error());
        break;
      }
      session.end();
      if (auto drawn = draw(out + asked + editor.text() + "\n"); !drawn)
        return after_shown(drawn.error());
      return editor.text();
    }
  }
}

}  // namespace kestrov::os
