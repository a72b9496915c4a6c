/*
 * Tests key input, menus and line editing without a terminal: keys are decoded from a pipe, and
 * drawn text is compared as a string. read_key turns bytes into a Key, MenuState or LineEditor
 * takes the Key through apply, and menu_frame, menu_tail or line_frame turns the new state into
 * text to print. rows_taken, place_after and erase_rows do the counting needed to draw over
 * earlier output. Sizes are passed in as plain numbers, and a size of 0 turns off paging, wrapping
 * or the limit at the top of the screen.
 */
#include "os/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <initializer_list>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "case_names.hpp"
#include "os/files.hpp"

namespace kestrov::os::terminal_detail {
namespace {

// A pipe stands in for the terminal: keys are written to one end and read from the other.
class Pipe {
 public:
  Pipe() {
    // The values of -1 keep the two members from taking over a live descriptor if pipe() fails.
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    reader_ = Fd(ends[0]);
    writer_ = Fd(ends[1]);
  }
  // Nobody reads while this writes, so the bytes have to fit in the pipe's buffer; the few bytes
  // of a key do.
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(writer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // With the writer closed, a reader gets what is still in the pipe and then end of input. While
  // it is open, an empty pipe means only that nothing has come yet.
  void close_writer() { writer_.reset(); }
  int reader() const { return reader_.get(); }

 private:
  Fd reader_;
  Fd writer_;
};

struct KeyCase {
  std::string bytes;
  Key key;
};

class ReadKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ReadKey, DecodesOneKey) {
  Pipe pipe;
  pipe.send(GetParam().bytes);
  // The writer is still open, so a lone escape byte has to be told from the start of a sequence
  // without end of input to settle it.
  auto key = read_key(pipe.reader(), 10);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, GetParam().key);
}

// One key can come in several forms: ESC [ H, ESC O H, ESC [ 1 ~ and ESC [ 7 ~ are all home, and
// the 1;2 in ESC [ 1;2 B does not change the down key. A sequence with no kind of its own, such as
// ESC [ 5 ~, gives other. The byte 0xc3 is passed on alone, as a character key, though it is only
// the first part of a UTF-8 character.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReadKey,
    testing::Values(KeyCase{"j", {KeyKind::character, 'j'}},
                    KeyCase{" ", {KeyKind::character, ' '}}, KeyCase{"\r", {KeyKind::enter}},
                    KeyCase{"\n", {KeyKind::enter}}, KeyCase{"\t", {KeyKind::tab}},
                    KeyCase{"\x03", {KeyKind::interrupt}}, KeyCase{"\x1b", {KeyKind::escape}},
                    KeyCase{"\x1b[A", {KeyKind::up}}, KeyCase{"\x1b[B", {KeyKind::down}},
                    KeyCase{"\x1b[C", {KeyKind::right}}, KeyCase{"\x1b[D", {KeyKind::left}},
                    KeyCase{"\x1bOA", {KeyKind::up}}, KeyCase{"\x1b[Z", {KeyKind::back_tab}},
                    KeyCase{"\x1b[1;2B", {KeyKind::down}},
                    KeyCase{"\x1b[3~", {KeyKind::delete_forward}},
                    KeyCase{"\x1b[H", {KeyKind::home}}, KeyCase{"\x1bOH", {KeyKind::home}},
                    KeyCase{"\x1b[1~", {KeyKind::home}}, KeyCase{"\x1b[7~", {KeyKind::home}},
                    KeyCase{"\x1b[F", {KeyKind::end}}, KeyCase{"\x1bOF", {KeyKind::end}},
                    KeyCase{"\x1b[4~", {KeyKind::end}}, KeyCase{"\x1b[8~", {KeyKind::end}},
                    KeyCase{"\x1b[5~", {KeyKind::other}}, KeyCase{"\x1bx", {KeyKind::other}},
                    KeyCase{"\x7f", {KeyKind::backspace}}, KeyCase{"\x08", {KeyKind::backspace}},
                    KeyCase{"\x01", {KeyKind::control, '\x01'}},
                    KeyCase{"\xc3", {KeyKind::character, '\xc3'}}),
    testing_support::named_by_text([](const KeyCase& c) { return c.bytes; }));

TEST(ReadKeyStream, ReadsASequenceWholeAndThenTheNextKey) {
  Pipe pipe;
  pipe.send("\x1b[Bq");
  EXPECT_EQ(read_key(pipe.reader(), 10), (Key{KeyKind::down}));
  // The q was sent together with the sequence and must still be there for the second call.
  EXPECT_EQ(read_key(pipe.reader(), 10), (Key{KeyKind::character, 'q'}));
}

// Before a key, or part-way through its sequence.
TEST(ReadKeyStream, EndOfInputIsNoKey) {
  for (const std::string_view bytes : {"", "\x1b[", "\x1b[1;"}) {
    Pipe pipe;
    pipe.send(bytes);
    pipe.close_writer();
    auto key = read_key(pipe.reader(), 10);
    // There are two layers: the outer value says that reading did not fail, the inner nullopt that
    // no key came.
    ASSERT_TRUE(key.has_value()) << bytes;
    EXPECT_EQ(*key, std::nullopt) << bytes;
  }
}

Key ch(char c) { return Key{KeyKind::character, c}; }

TEST(Menu, MovesWithWrapAround) {
  // The arguments are the number of items, the selected index and the rows of the terminal.
  MenuState menu(2, 0, 0);
  for (const Key& key : {Key{KeyKind::up}, Key{KeyKind::back_tab}, ch('k')}) {
    // Each key gets a fresh state, because with two items a second step would wrap back and hide a
    // wrong first one.
    MenuState m(2, 0, 0);
    EXPECT_EQ(m.apply(key), MenuState::Action::none);
    EXPECT_EQ(m.selected(), 1u);
  }
  for (const Key& key : {Key{KeyKind::down}, Key{KeyKind::tab}, ch('j')}) {
    MenuState m(2, 1, 0);
    m.apply(key);
    EXPECT_EQ(m.selected(), 0u);
  }
  EXPECT_FALSE(menu.paged());
}

TEST(Menu, ChoosesLeavesOrIgnores) {
  const std::vector<std::pair<Key, MenuState::Action>> cases = {
      {Key{KeyKind::enter}, MenuState::Action::choose},
      {ch(' '), MenuState::Action::choose},
      {Key{KeyKind::escape}, MenuState::Action::leave},
      {ch('q'), MenuState::Action::leave},
      {ch('x'), MenuState::Action::none},
      {Key{KeyKind::right}, MenuState::Action::none},
      {ch('h'), MenuState::Action::none},
      {Key{KeyKind::other}, MenuState::Action::none}};
  for (const auto& [key, action] : cases) {
    MenuState menu(3, 1, 24);
    EXPECT_EQ(menu.apply(key), action);
    EXPECT_EQ(menu.selected(), 1u);  // pages do not turn on a terminal tall enough
  }
}

// A menu needs two rows more than its items, so three items fit in 5 rows and two in 4. Three
// items in 4 rows leave 4 - 2 = 2 to a page, which makes two pages: items 0 and 1, then item 2
// alone.
TEST(Menu, PagesOnlyWhenTheTerminalIsTooShort) {
  EXPECT_FALSE(MenuState(3, 0, 5).paged());
  EXPECT_FALSE(MenuState(2, 0, 4).paged());
  MenuState menu(3, 0, 4);  // room for two items
  ASSERT_TRUE(menu.paged());
  EXPECT_EQ(menu.page_size(), 2u);
  EXPECT_EQ(menu.page_count(), 2u);
  menu.apply(Key{KeyKind::right});
  EXPECT_EQ(menu.selected(), 2u);
  menu.apply(ch('l'));  // from the last page on to the first
  EXPECT_EQ(menu.selected(), 0u);
  menu.apply(ch('h'));
  EXPECT_EQ(menu.selected(), 2u);
  menu.apply(Key{KeyKind::down});  // moving past the page end turns the page too
  // Down from item 2 wraps to item 0, and so to the first page. Pages count from 0 here but from 1
  // in the drawn page mark.
  EXPECT_EQ(menu.page(), 0u);
}

TEST(MenuFrame, PromptWithColonAndMarkedItem) {
  const std::array<std::string, 2> items{"Edit file", "Exit"};
  MenuState menu(2, 0, 0);
  // The frame has no line break at its end, so the cursor stays on the row of the last item.
  EXPECT_EQ(menu_frame("\nChoose", items, menu), "\nChoose:\n> Edit file\n  Exit");
  menu.apply(Key{KeyKind::down});
  EXPECT_EQ(menu_frame("\nChoose", items, menu), "\nChoose:\n  Edit file\n> Exit");
}

TEST(MenuFrame, PagedShowsPageMarkAndOnlyThatPage) {
  const std::array<std::string, 3> items{"Overwrite", "Save to another file", "Exit"};
  // Three rows leave room for one item, so each has a page of its own. The page mark takes the
  // place of the colon, and going left from the first page leads to the last.
  MenuState menu(3, 0, 3);
  EXPECT_EQ(menu_frame("Exists", items, menu), "Exists [Page 1/3] \n> Overwrite");
  menu.apply(Key{KeyKind::left});
  EXPECT_EQ(menu_frame("Exists", items, menu), "Exists [Page 3/3] \n> Exit");
}

// Each line break adds a row, even at the end: "a\n\nb\n" has three breaks and takes four rows. A
// line that just fills the width takes one row, and one more character starts a second. Colour
// sequences take no columns, and a width of 0 means that nothing wraps.
TEST(RowsTaken, CountsLinesWrapsAndSkipsColour) {
  const std::vector<std::tuple<std::string, std::size_t, std::size_t>> cases = {
      {"", 80, 1},
      {"abc", 80, 1},
      {"\nabc", 80, 2},
      {"a\n\nb\n", 80, 4},
      {std::string(80, 'x'), 80, 1},
      {std::string(81, 'x'), 80, 2},
      {"\x1b[33m" + std::string(10, 'x') + "\x1b[0m", 10, 1},
      {"\xc3\xa9\xc3\xa9", 2, 1},  // two characters, four bytes
      {std::string(200, 'x'), 0, 1},
  };
  for (const auto& [text, columns, rows] : cases)
    EXPECT_EQ(rows_taken(text, columns), rows) << text;
}

// The tail is the frame without the prompt's earlier lines, so those lines followed by the tail
// must give the whole frame.
TEST(MenuTail, IsThePromptsLastLineAndTheItems) {
  const std::array<std::string, 2> items{"Edit file", "Exit"};
  const std::string prompt = "\nFile is invalid\nline 1\nline 2\n\nChoose";
  MenuState menu(2, 1, 0);
  EXPECT_EQ(menu_tail(prompt, items, menu), "Choose:\n  Edit file\n> Exit");
  EXPECT_EQ(menu_frame(prompt, items, menu),
            "\nFile is invalid\nline 1\nline 2\n\n" + menu_tail(prompt, items, menu));
  EXPECT_EQ(menu_tail("Choose", items, menu),
            menu_frame("Choose", items, menu));  // one line: all of it
  MenuState paged(2, 1, 3);
  EXPECT_EQ(menu_tail(prompt, items, paged), "Choose [Page 2/2] \n> Exit");
}

// Keys as a user types them: text a byte at a time, named keys by their kind.
std::vector<Key> typed(std::initializer_list<std::variant<std::string_view, Key>> keys) {
  std::vector<Key> out;
  for (const auto& key : keys) {
    if (const auto* k = std::get_if<Key>(&key)) {
      out.push_back(*k);
      continue;
    }
    // Text is split into bytes, not characters, so a character of three bytes becomes three keys,
    // in the form read_key gives them.
    for (char c : std::get<std::string_view>(key)) out.push_back({KeyKind::character, c});
  }
  return out;
}

// A control key carries the byte the terminal sends, which is the letter's place in the alphabet:
// A is 1, E is 5, U is 21 and W is 23.
const Key LEFT{KeyKind::left}, RIGHT{KeyKind::right}, HOME{KeyKind::home}, END{KeyKind::end},
    BACKSPACE{KeyKind::backspace}, DELETE{KeyKind::delete_forward}, CTRL_A{KeyKind::control, 1},
    CTRL_E{KeyKind::control, 5}, CTRL_U{KeyKind::control, 21}, CTRL_W{KeyKind::control, 23};

struct EditCase {
  std::string name;
  std::vector<Key> keys;
  std::string text;
  // Counted in bytes, not characters or columns: in the combining mark case, "<" is one byte and
  // the accented e three, so the cursor is at 4.
  std::size_t cursor;
};

class Editing : public testing::TestWithParam<EditCase> {};

// In the combining mark case, two steps left pass the t and then the e with its accent, "<" goes
// in at 0, one step right passes all three bytes of the accented e, and delete takes the t. Ctrl-W
// first skips the spaces before the cursor and then erases back to the next space, so "dir/a b  "
// becomes "dir/a ".
TEST_P(Editing, LeavesTheTextAndTheCursor) {
  LineEditor editor;
  for (const Key& key : GetParam().keys) EXPECT_NE(editor.apply(key), LineEditor::Action::submit);
  EXPECT_EQ(editor.text(), GetParam().text);
  EXPECT_EQ(editor.cursor(), GetParam().cursor);
}

// "\xe4\xb8\xad" is a wide character, "e\xcc\x81" an e with a combining acute accent.
INSTANTIATE_TEST_SUITE_P(
    Keys, Editing,
    testing::Values(
        EditCase{"InsertsAtTheCursor", typed({"out2.txt", LEFT, LEFT, LEFT, LEFT, "Z"}),
                 "out2Z.txt", 5},
        EditCase{"StopsAtBothEnds", typed({"ab", RIGHT, LEFT, LEFT, LEFT, "<", END, ">"}), "<ab>",
                 4},
        EditCase{"HomeAndEnd", typed({"ab", HOME, "<", CTRL_E, ">", CTRL_A, "^"}), "^<ab>", 1},
        EditCase{"BackspaceAndDelete", typed({"abcd", LEFT, LEFT, BACKSPACE, DELETE}), "ad", 1},
        EditCase{"CtrlUErasesToTheStart", typed({"abc def", LEFT, LEFT, CTRL_U}), "ef", 0},
        EditCase{"CtrlWErasesTheWordBefore", typed({"dir/a b  ", CTRL_W}), "dir/a ", 6},
        EditCase{"UnusedKeysAreIgnored",
                 typed({"a", Key{KeyKind::escape}, Key{KeyKind::up}, Key{KeyKind::tab},
                        Key{KeyKind::other}, Key{KeyKind::control, 2}, "b"}),
                 "ab", 2},
        EditCase{"WideCharacterIsOneStep",
                 typed({"\xe4\xb8\xad\xe6\x96\x87", LEFT, "x", LEFT, BACKSPACE}), "x\xe6\x96\x87",
                 0},
        EditCase{"CombiningMarkMovesWithItsCharacter",
                 typed({"e\xcc\x81t", LEFT, LEFT, "<", RIGHT, DELETE}), "<e\xcc\x81", 4},
        EditCase{"ACutCharacterIsKeptAsItCame", typed({"\xc3", "a"}),
                 "\xc3"
                 "a",
                 2}),
    [](const auto& test) { return test.param.name; });

TEST(Editing, EnterSubmitsAndAHalfCharacterWaits) {
  LineEditor editor;
  // The byte 0xc3 opens a two-byte character, so no edit is reported until 0xa9 completes it.
  EXPECT_EQ(editor.apply({KeyKind::character, '\xc3'}), LineEditor::Action::none);
  EXPECT_EQ(editor.apply({KeyKind::character, '\xa9'}), LineEditor::Action::edited);
  EXPECT_EQ(editor.apply({KeyKind::enter}), LineEditor::Action::submit);
  EXPECT_EQ(editor.text(), "\xc3\xa9");
}

// A place is a row and a column, both from 0, where the next character would go. That is why a
// full row counts as the start of the next one here, while rows_taken still counts it as one row.
// In the last case nine columns are used and the wide character needs two, so it moves down whole
// and the cursor ends at column 2 of row 1.
TEST(PlaceAfter, CountsColumnsAndWraps) {
  const std::vector<std::tuple<std::string, std::size_t, Place>> cases = {
      {"", 10, {0, 0}},
      {"abc", 10, {0, 3}},
      {"abc", 0, {0, 3}},
      {std::string(10, 'x'), 10, {1, 0}},  // a full row: the cursor waits below
      {std::string(11, 'x'), 10, {1, 1}},
      {"\xe4\xb8\xad\xe6\x96\x87", 10, {0, 4}},            // wide characters
      {"e\xcc\x81", 10, {0, 1}},                           // a combining mark takes no column
      {std::string(9, 'x') + "\xe4\xb8\xad", 10, {1, 2}},  // too wide for the row's end
  };
  for (const auto& [shown, columns, place] : cases)
    EXPECT_EQ(place_after(shown, columns), place) << shown;
}

TEST(LineFrame, DrawsTheLineAndPutsTheCursorBack) {
  LineEditor editor;
  // Six steps left from the end of eight letters put the cursor at index 2; with the two columns
  // of the prompt that is column 4.
  for (const Key& key : typed({"abcdefgh", LEFT, LEFT, LEFT, LEFT, LEFT, LEFT})) editor.apply(key);
  // "> " and the text take ten columns: on a terminal 6 wide, two rows, the cursor in the first.
  const LineFrame frame = line_frame("> ", editor, 6);
  // Drawing ends in the second row, so the cursor goes up one row, back to the first column and
  // then four to the right.
  EXPECT_EQ(frame.text, "> abcdefgh\x1b[1A\r\x1b[4C");
  EXPECT_EQ(frame.cursor_row, 0u);
  EXPECT_EQ(frame.end_row, 1u);
  EXPECT_EQ(line_frame("> ", editor, 80).text, "> abcdefgh\r\x1b[4C");
  EXPECT_EQ(line_frame("> ", LineEditor{}, 80).text, "> \r\x1b[2C");
  // A row filled to its end: the cursor is taken down to where the next character would go.
  EXPECT_EQ(line_frame("> abcd", LineEditor{}, 6).text, "> abcd\r\n\r");
  EXPECT_EQ(line_frame("> abcd", LineEditor{}, 6).cursor_row, 1u);
}

struct EraseCase {
  std::size_t rows;
  std::size_t screen_rows;
  std::size_t ups;  // how far the cursor moves up
};

class EraseRows : public testing::TestWithParam<EraseCase> {};

// The cursor stands on the last row drawn, so that row is cleared first and each move up clears
// one more. The moves are one less than the smaller of the two heights: 3 rows on a screen of 24
// take 2, while 40 rows take 23, as rows that have scrolled off the top cannot be reached.
TEST_P(EraseRows, ClearsEachRowUpwardsButNotPastTheTop) {
  const auto [rows, screen_rows, ups] = GetParam();
  std::string expected = rows == 0 ? "" : "\r\x1b[2K";
  for (std::size_t i = 0; i < ups; ++i) expected += "\x1b[1A\x1b[2K";
  EXPECT_EQ(erase_rows(rows, screen_rows), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EraseRows,
    testing::Values(EraseCase{0, 24, 0}, EraseCase{1, 24, 0}, EraseCase{3, 24, 2},
                    EraseCase{3, 0, 2},  // screen height unknown
                    EraseCase{24, 24, 23}, EraseCase{40, 24, 23}, EraseCase{40, 1, 0}),
    [](const auto& test) {
      const EraseCase& c = test.param;
      // Names within a suite must differ, and 3 and 40 rows both come up twice, so the screen
      // height is part of the name.
      return "Rows" + std::to_string(c.rows) + "Of" + std::to_string(c.screen_rows);
    });

}  // namespace
}  // namespace kestrov::os::terminal_detail
