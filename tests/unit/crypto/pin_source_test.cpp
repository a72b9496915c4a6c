/*
 * Checks that a PIN can be read from a file given as a path or a file: URI, and that each refusal
 * names its cause. Files are made in a scratch directory with set permissions, since the reader
 * looks at the mode as well as the content.
 */
#include "crypto/pin_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "scratch_dir.hpp"

namespace kestrov::crypto {
namespace {

using testing_support::ScratchDir;

std::string text(const SecretBytes& bytes) { return std::string(text_of(bytes.view())); }

// The chmod sets the mode whatever the umask was; with any group or other bit left, the read would
// end in OpenToOthers.
std::string private_file(ScratchDir& dir, const std::string& content) {
  const std::string path = dir.file("pin", content);
  ::chmod(path.c_str(), 0600);
  return path;
}

TEST(PinSource, ReadsThePinWithoutItsFinalLineBreak) {
  ScratchDir dir;
  // Just one line break is dropped, with CR LF counting as one: "1234\n\n" keeps its first "\n".
  // Spaces inside stay, and an empty file is an empty PIN, not an error.
  const struct {
    std::string content;
    std::string pin;
  } cases[] = {{"1234\n", "1234"},
               {"1234", "1234"},
               {"12 34\r\n", "12 34"},
               {"1234\n\n", "1234\n"},
               {"", ""}};
  for (const auto& c : cases) {
    const std::string path = private_file(dir, c.content);
    for (const std::string& source : {"file:" + path, "file://" + path, path}) {
      const auto pin = read_pin_source(source);
      ASSERT_TRUE(pin.has_value()) << source;
      EXPECT_EQ(text(*pin), c.pin) << source;
    }
  }
}

TEST(PinSource, RefusesAFileOthersCanReadOrChange) {
  // The check is on the permission bits, so it holds for root as for anyone.
  ScratchDir dir;
  // 0620 and 0602 grant others writing without reading, which is refused too.
  for (const unsigned mode : {0644u, 0640u, 0604u, 0620u, 0602u}) {
    const std::string path = dir.file("pin", "1234\n");
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(read_pin_source("file:" + path).error(),
              PinSourceError(pin_source_error::OpenToOthers{path, mode}));
  }
}

TEST(PinSource, SaysWhyNoPinWasRead) {
  ScratchDir dir;
  const std::string absent = (dir.path() / "absent").string();
  EXPECT_EQ(read_pin_source("file:" + absent).error(),
            PinSourceError(pin_source_error::Unreadable{absent, os::Errno{ENOENT}}));
  // Mode 0700 gets the directory past the permission check, so EISDIR is what remains.
  const std::string directory = dir.dir("d");
  ::chmod(directory.c_str(), 0700);
  EXPECT_EQ(read_pin_source(directory).error(),
            PinSourceError(pin_source_error::Unreadable{directory, os::Errno{EISDIR}}));
  // One byte over the limit.
  const std::string large = private_file(dir, std::string(MAX_PIN_FILE_SIZE + 1, '1'));
  EXPECT_EQ(read_pin_source(large).error(),
            PinSourceError(pin_source_error::Unreadable{large, os::Errno{EFBIG}}));
  // Relative paths are refused with or without the prefix, and the error repeats the source as it
  // was given.
  for (const std::string_view source :
       {"|/usr/bin/pin-program", "env:PIN", "relative/pin", "file:relative"}) {
    EXPECT_EQ(read_pin_source(source).error(),
              PinSourceError(pin_source_error::NotAFile{std::string(source)}))
        << source;
  }
}

}  // namespace
}  // namespace kestrov::crypto
