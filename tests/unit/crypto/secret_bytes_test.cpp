/*
 * Checks the buffer that holds secrets and the function that fills it from a file. Moving must
 * empty the source, reading must work with and without a known size, and failures must come back
 * as error numbers.
 */
#include "crypto/secret_bytes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "scratch_dir.hpp"

namespace kestrov::crypto {
namespace {

std::string text(const SecretBytes& bytes) { return std::string(text_of(bytes.view())); }

TEST(SecretBytes, MovingHandsOverTheBytes) {
  SecretBytes bytes(3);
  bytes.data()[0] = 'k';
  SecretBytes moved(std::move(bytes));
  EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  // The two bytes that were not written are expected to be zero.
  EXPECT_EQ(text(moved), std::string("k\0\0", 3));
  moved.truncate(1);
  EXPECT_EQ(text(moved), "k");
}

TEST(ReadSecretFile, ReadsRegularFilesAndPipesWhole) {
  testing_support::ScratchDir dir;
  EXPECT_EQ(text(*read_secret_file(dir.file("key", "0123456789"))), "0123456789");
  EXPECT_EQ(text(*read_secret_file(dir.file("empty", ""))), "");

  // A pipe has no size to read by: the buffer grows past its first piece.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string written(10000, 'x');
  // Nothing reads yet, so the text must fit into the pipe's own buffer or this call would block.
  // The write end is closed next, so that the reader meets the end of the data.
  ASSERT_EQ(::write(ends[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(ends[1]);
  const auto from_pipe = read_secret_file("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(from_pipe);
  EXPECT_EQ(text(*from_pipe), written);
}

TEST(ReadSecretFile, FailsWithTheErrorNumber) {
  testing_support::ScratchDir dir;
  EXPECT_EQ(read_secret_file((dir.path() / "missing").string()).error(), os::Errno{ENOENT});
  EXPECT_EQ(read_secret_file(dir.path().string()).error(), os::Errno{EISDIR});
  // The limit is inclusive: ten bytes fail with a limit of 9 and pass with 10.
  EXPECT_EQ(read_secret_file(dir.file("long", "0123456789"), 9).error(), os::Errno{EFBIG});
  EXPECT_EQ(text(*read_secret_file(dir.file("exact", "0123456789"), 10)), "0123456789");
}

}  // namespace
}  // namespace kestrov::crypto
