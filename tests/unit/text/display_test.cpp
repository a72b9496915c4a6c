/*
 * Checks how text is made fit to show, as a single line and as a block. Each case runs through
 * both functions, so the table also shows where they differ: the block keeps tabs, line feeds and
 * CR LF pairs, while the line escapes them.
 */
#include "text/display.hpp"

#include <gtest/gtest.h>

namespace kestrov::text {
namespace {

struct DisplayCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string text;
  std::string line;   // display_line
  std::string block;  // display_block
};

class Display : public testing::TestWithParam<DisplayCase> {};

TEST_P(Display, MakesControlsVisible) {
  EXPECT_EQ(display_line(GetParam().text), GetParam().line);
  EXPECT_EQ(display_block(GetParam().text), GetParam().block);
}

// Backslashes are not doubled, so the output cannot be turned back: a typed \e and an escape byte
// look alike. Ill-formed UTF-8 is escaped byte by byte, so a cut-off E2 82 gives two escapes. The
// kept neighbours sit just outside U+202A to U+202E and U+2066 to U+2069, which pins the range
// ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, Display,
    testing::Values(
        DisplayCase{"plain", "limits/a b.txt", "limits/a b.txt", "limits/a b.txt"},
        DisplayCase{"backslash_kept", "C:\\x\\e", "C:\\x\\e", "C:\\x\\e"},
        DisplayCase{"utf8_kept", "gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
                    "gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
                    "gr\u00fc\u00dfe \u65e5\u672c \U0001F600"},
        DisplayCase{"screen_wipe", "\x1b[2J\x1b[H", "\\e[2J\\e[H", "\\e[2J\\e[H"},
        DisplayCase{"forged_line", "x.txt: OK\nevil", "x.txt: OK\\nevil", "x.txt: OK\nevil"},
        DisplayCase{"tab", "a\tb", "a\\tb", "a\tb"},
        DisplayCase{"carriage_return_alone", "good.txt\r\x1b[2K", "good.txt\\r\\e[2K",
                    "good.txt\\r\\e[2K"},
        DisplayCase{"crlf_line_end", "bad\r\nline\r\n", "bad\\r\\nline\\r\\n", "bad\r\nline\r\n"},
        DisplayCase{"other_c0_and_del", std::string("\0\a\b\x7f", 4), "\\x00\\x07\\x08\\x7f",
                    "\\x00\\x07\\x08\\x7f"},
        DisplayCase{"c1", "\u0085\u009b", "\\u0085\\u009b", "\\u0085\\u009b"},
        DisplayCase{"nbsp_kept", "\u00a0", "\u00a0", "\u00a0"},
        DisplayCase{"bidi", "a\u202ecod.exe\u2066\u2069", "a\\u202ecod.exe\\u2066\\u2069",
                    "a\\u202ecod.exe\\u2066\\u2069"},
        DisplayCase{"neighbours_of_bidi_kept", "\u2029\u202f\u2065\u206a",
                    "\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},
        DisplayCase{"not_utf8", "a\xff\xc3(b\xe2\x82", "a\\xff\\xc3(b\\xe2\\x82",
                    "a\\xff\\xc3(b\\xe2\\x82"},
        DisplayCase{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
                    "\\xc0\\xaf\\xed\\xa0\\x80"}),
    [](const testing::TestParamInfo<DisplayCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestrov::text
