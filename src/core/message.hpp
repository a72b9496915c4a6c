// Coloured text, the error value of every fallible operation, and the one decision per run
// of whether colour sequences are written at all.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrov {

enum class Color {
  red = 31,
  green = 32,
  yellow = 33,
  blue = 34,
  magenta = 35,
  cyan = 36,
  white = 37
};

// A text with an optional foreground colour. No other attribute is ever used.
struct ColoredText {
  std::string text;
  std::optional<Color> color;

  friend bool operator==(const ColoredText&, const ColoredText&) = default;
};

// The error value: a red text that begins with the failing operation's fixed prefix.
using Message = ColoredText;

// A red message. Texts embedded in it keep the colour sequences they were rendered with.
inline Message error_message(std::string text) { return Message{std::move(text), Color::red}; }

template <class T>
using Result = std::expected<T, Message>;

// Why a run ends early without an error of its own: the user chose to leave (status 0),
// or pressed Ctrl-C at a prompt (status 130). Carried up to main so that destructors run,
// the terminal is restored and temporary files go before the process ends.
struct UserExit {
  int status = 0;
  friend bool operator==(const UserExit&, const UserExit&) = default;
};

// A run that has written all it found itself (a file rejected with no one to ask, a file that is
// not authentic, a file that could not be checked among several) and ends with `status`,
// without an "Error: " line.
struct Reported {
  int status = 0;
  friend bool operator==(const Reported&, const Reported&) = default;
};

// A command line that lacks what the run needs, found only once the run has started (the
// configuration, say, does not supply it): reported as the command line's own usage errors are,
// with status 2. `problem` is what follows "error: ".
struct UsageError {
  std::string problem;
  friend bool operator==(const UsageError&, const UsageError&) = default;
};

// Every way a step can stop a run.
using Stop = std::variant<Message, UserExit, Reported, UsageError>;

template <class T>
using Outcome = std::expected<T, Stop>;

// Looks up an environment variable; nullopt when unset. Injected so the decision is testable.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Whether colour sequences are written, from CLICOLOR_FORCE, NO_COLOR, CLICOLOR (in that order)
// and finally whether standard output is a terminal. A value that is not valid UTF-8 counts
// as unset.
bool decide_color(const EnvLookup& env, bool stdout_is_terminal);

// The run's colouring decision: taken from the real environment the first time it is asked
// for, then fixed.
bool color_enabled();

// Fixes the decision ahead of its first use (tests).
void set_color_enabled(bool enabled);

// The characters that are written for `text`: with colour on and a colour given, the opening
// sequence, the text with the outer colour re-opened after every embedded reset, and a reset.
std::string render(const ColoredText& text, bool color_on);
std::string render(const ColoredText& text);

// Shorthand for the rendering of `text` in `color` under the run's decision, for embedding in
// a larger text.
std::string paint(std::string_view text, Color color);

}  // namespace kestrov
