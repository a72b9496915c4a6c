/*
 * Reads limit files of several kinds from a scratch directory and checks both the result and the
 * wording of each failure. The fixture writes its files anew before each case, and the case's name
 * picks the path to read. A failure is worded twice, without and with a file name, because the two
 * forms carry different amounts of the cause. A last test asks for raw bytes instead, where text
 * that is not UTF-8 is accepted and its fault has to be asked for separately.
 */
#include "core/limit_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "constants.hpp"
#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::ScratchDir;

// A file of each kind that a command may be handed, and what sign, and verify or check, say of it.
struct ReadCase {
  std::string name;
  std::string lone_words;    // "" when the file reads as text
  std::string listed_words;  // after "FILE: "
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadLimitFile : public testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    scratch_.file("text", "caf\xc3\xa9: 1\n");
    scratch_.file("latin1", "caf\xe9: 1\n");
    scratch_.dir("directory");
    // Sparse: larger than a limit file may be, without taking the room.
    std::filesystem::resize_file(scratch_.file("huge", ""), MAX_LIMIT_FILE_SIZE + 1);
  }

  // SetUp makes nothing called "missing", so that case gets a path with no file behind it.
  std::string path() const { return (scratch_.path() / GetParam().name).string(); }

  ScratchDir scratch_;
};

TEST_P(ReadLimitFile, SaysWhyInTheWordsOfEachCommand) {
  const auto text = read_limit_file(path(), LimitContent::text);
  if (GetParam().lone_words.empty()) {
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "caf\xc3\xa9: 1\n");
    return;
  }
  ASSERT_FALSE(text);
  EXPECT_EQ(limit_file_failure(text.error()), error_message(GetParam().lone_words));
  EXPECT_EQ(limit_file_failure("f.txt", text.error()),
            error_message("f.txt: " + GetParam().listed_words));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadLimitFile,
    testing::Values(
        ReadCase{"text", "", ""},
        ReadCase{"missing", "Failed to read limit file", "No such file or directory (os error 2)"},
        ReadCase{"directory", "Failed to read limit file", "Is a directory (os error 21)"},
        ReadCase{"huge", "Failed to read limit file: File too large (os error 27)",
                 "File too large (os error 27)"},
        ReadCase{"latin1", "Failed to read limit file",
                 "not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3"}),
    [](const auto& test) { return test.param.name; });

TEST(ReadLimitFileBytes, TakesTheBytesAsTheyAreAndNamesTheFaultApart) {
  ScratchDir scratch;
  const std::string latin1 = "caf\xe9: 1\n";
  EXPECT_EQ(read_limit_file(scratch.file("latin1", latin1), LimitContent::bytes), latin1);
  // Index 3, length 1: c, a and f fill indexes 0 to 2, and e9 is cut short because the ':' after
  // it cannot continue a UTF-8 sequence.
  EXPECT_EQ(text_error(latin1), (LimitFileError{limit_file::NotText{{3, 1}}}));
  EXPECT_EQ(text_error("caf\xc3\xa9"), std::nullopt);
}

}  // namespace
}  // namespace kestrov::core
