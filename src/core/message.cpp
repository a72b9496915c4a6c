/*
 * Decides whether colour is written and wraps text in escape sequences accordingly. The decision
 * is made at its first use and cached, and render without a flag and paint both go through that
 * cache, so texts embedded in one another agree. decide_color and render with a flag take all they
 * need as arguments.
 */
#include "core/message.hpp"

#include <unistd.h>

#include <cstdlib>

#include "text/utf8.hpp"

namespace kestrov {
namespace {

constexpr std::string_view RESET = "\x1b[0m";

std::optional<bool> g_color;

// The enumerators hold the terminal's foreground codes, so red gives "\x1b[31m".
std::string opening(Color color) { return "\x1b[" + std::to_string(static_cast<int>(color)) + "m"; }

}  // namespace

bool decide_color(const EnvLookup& env, bool stdout_is_terminal) {
  auto get = [&](std::string_view name) -> std::optional<std::string> {
    auto value = env(name);
    if (value && !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  // Set to "0" it decides nothing and the next variable is asked; any other value, even an empty
  // one, wins over NO_COLOR.
  if (auto force = get("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (get("NO_COLOR")) return false;
  if (auto clicolor = get("CLICOLOR"); clicolor && *clicolor == "0") return false;
  return stdout_is_terminal;
}

bool color_enabled() {
  if (!g_color) {
    auto env = [](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
    // Only standard output is asked, so text bound for standard error follows the same answer.
    g_color = decide_color(env, isatty(STDOUT_FILENO) == 1);
  }
  return *g_color;
}

void set_color_enabled(bool enabled) { g_color = enabled; }

std::string render(const ColoredText& text, bool color_on) {
  if (!color_on || !text.color) return text.text;
  const std::string open = opening(*text.color);
  std::string out = open;
  // Enough for one embedded reset: the opening sequence twice and the final reset.
  out.reserve(text.text.size() + 2 * open.size() + RESET.size());
  std::string_view rest = text.text;
  // An embedded reset ends the outer colour as well: in red, "a", RESET, "b" becomes open, "a",
  // RESET, open, "b", RESET.
  for (auto at = rest.find(RESET); at != std::string_view::npos; at = rest.find(RESET)) {
    out.append(rest.substr(0, at + RESET.size()));
    out.append(open);
    rest.remove_prefix(at + RESET.size());
  }
  out.append(rest);
  out.append(RESET);
  return out;
}

std::string render(const ColoredText& text) { return render(text, color_enabled()); }

std::string paint(std::string_view text, Color color) {
  return render(ColoredText{std::string(text), color});
}

}  // namespace kestrov
