/*
 * Checks how text is wrapped in terminal colour codes and how the choice to use colour is made.
 * render gets finished strings, which may already hold coloured parts, so its nested cases feed
 * one result into the next call. decide_color takes its variables through a lookup function, which
 * lets the table stand in for the real environment without changing it.
 */
#include "core/message.hpp"

#include <gtest/gtest.h>

#include <map>

#include "case_names.hpp"

namespace kestrov {
namespace {

TEST(Render, PlainWhenColourOffOrNoColour) {
  EXPECT_EQ(render({"text", Color::red}, false), "text");
  EXPECT_EQ(render({"text", std::nullopt}, true), "text");
}

TEST(Render, WrapsInOpeningAndReset) {
  EXPECT_EQ(render({"Signed file", Color::green}, true), "\x1b[32mSigned file\x1b[0m");
}

TEST(Render, ReopensOuterColourAfterEmbeddedReset) {
  const std::string inner = render({"complaint", Color::yellow}, true);
  // A reset ends all colour, not just the inner one, so red has to be opened again or the tail
  // would come out plain.
  EXPECT_EQ(render({"prefix: " + inner + " tail", Color::red}, true),
            "\x1b[31mprefix: \x1b[33mcomplaint\x1b[0m\x1b[31m tail\x1b[0m");
  // Two nested levels: each reset is followed by the colour of the text that holds it.
  const std::string middle = render({"a" + inner + "b", Color::blue}, true);
  // After the first reset the red code comes before the blue one; the later code wins, so b is
  // blue.
  EXPECT_EQ(render({middle, Color::red}, true),
            "\x1b[31m\x1b[34ma\x1b[33mcomplaint\x1b[0m\x1b[31m\x1b[34mb\x1b[0m\x1b[31m\x1b[0m");
}

struct ColorCase {
  std::map<std::string, std::string> env;
  bool terminal;
  bool expected;
};

class ColorDecision : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorDecision, FollowsVariablesThenTerminal) {
  const auto& param = GetParam();
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = param.env.find(std::string(name));
    // Unset and empty must stay apart: an empty NO_COLOR turns colour off, while an absent one has
    // no say.
    if (it == param.env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(decide_color(env, param.terminal), param.expected);
}

// CLICOLOR_FORCE outranks NO_COLOR, but its value 0 forces nothing and leaves the terminal to
// decide.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorDecision,
    testing::Values(ColorCase{{}, true, true}, ColorCase{{}, false, false},
                    ColorCase{{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
                    ColorCase{{{"CLICOLOR_FORCE", ""}}, false, true},
                    ColorCase{{{"CLICOLOR_FORCE", "0"}}, true, true},
                    ColorCase{{{"CLICOLOR_FORCE", "0"}}, false, false},
                    ColorCase{{{"NO_COLOR", ""}}, true, false},
                    ColorCase{{{"CLICOLOR", "0"}}, true, false},
                    ColorCase{{{"CLICOLOR", "1"}}, false, false},
                    ColorCase{{{"CLICOLOR", "1"}}, true, true},
                    // A value that is not valid Unicode counts as unset.
                    ColorCase{{{"CLICOLOR_FORCE", "\xff"}}, false, false},
                    ColorCase{{{"NO_COLOR", "\xff"}}, true, true}),
    testing_support::named_by_text([](const ColorCase& c) {
      std::string text;
      for (const auto& [name, value] : c.env) text += name + "=" + value + " ";
      return text + (c.terminal ? "terminal" : "no terminal");
    }));

}  // namespace
}  // namespace kestrov
