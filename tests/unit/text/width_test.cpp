#include "text/width.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kestrov::text {
namespace {

// The columns `bytes` take, character by character.
std::size_t columns_of(std::string_view bytes) {
  std::size_t columns = 0;
  for (; !bytes.empty(); bytes.remove_prefix(first_shown(bytes).bytes))
    columns += first_shown(bytes).columns;
  return columns;
}

TEST(FirstShown, CountsWhatATerminalShows) {
  const std::vector<std::tuple<std::string, std::size_t>> cases = {
      {"", 0},
      {"out2.txt", 8},
      {"\xc3\xa9", 1},                  // é: two bytes, one column
      {"e\xcc\x81", 1},                 // e and a combining acute accent
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two CJK ideographs
      {"\xef\xbc\xa1", 2},              // a fullwidth A
      {"\xf0\x9f\x98\x80", 2},          // an emoji
      {"\xe2\x80\x8b", 0},              // a zero-width space
      {"\xff\xc3", 2},                  // bytes that start no character: one column each
  };
  for (const auto& [bytes, columns] : cases) EXPECT_EQ(columns_of(bytes), columns) << bytes;
}

TEST(FirstShown, TakesOneWholeCharacter) {
  EXPECT_EQ(first_shown("\xe4\xb8\xad!").bytes, 3u);
  EXPECT_EQ(first_shown("\xe4\xb8!").bytes, 1u);  // cut short: the lead byte alone
}

}  // namespace
}  // namespace kestrov::text
