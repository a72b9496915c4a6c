/*
 * Checks that refuse_key_destination recognises a key file under any of several names, and that
 * configured_keys lists the keys of a Config in order. The fixture makes one key, two links to it
 * and an unrelated file, and passes the same key list to most calls.
 */
#include "core/key_destination.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::ScratchDir;

TEST(ConfiguredKeys, AreTheSigningKeyThenThePublicKeys) {
  Config config;
  // A default Config names no keys, and the list is then empty, not an error.
  EXPECT_TRUE(configured_keys(config).empty());
  config.signing_key = "key.der";
  config.public_keys = std::vector<std::string>{"a.pub", "b.pub"};
  EXPECT_EQ(configured_keys(config), (std::vector<std::string>{"key.der", "a.pub", "b.pub"}));
}

// A key file, with a second name of each kind, and a file that is not a key.
class KeyDestination : public testing::Test {
 protected:
  KeyDestination() {
    // The members are initialised before this body runs, so the key exists when it is linked.
    std::filesystem::create_symlink(key_, symlink_);
    std::filesystem::create_hard_link(key_, hard_link_);
  }

  Result<void> refuse(const std::string& destination) {
    return refuse_key_destination(destination, keys_);
  }

  ScratchDir scratch_;
  const std::string key_ = scratch_.file("key.der", "secret");
  const std::string other_ = scratch_.file("other.txt", "text");
  const std::string symlink_ = (scratch_.path() / "symlink").string();
  const std::string hard_link_ = (scratch_.path() / "hard-link").string();
  const std::string missing_ = (scratch_.path() / "missing").string();
  // The missing path comes first, so a key that cannot be found must not end the search before the
  // real one.
  std::vector<std::string> keys_ = {missing_, key_};
};

TEST_F(KeyDestination, RefusesTheKeyUnderEachOfItsNames) {
  // The path keeps its "/./", so comparing strings would miss it.
  const std::string spelt_otherwise = (scratch_.path() / "." / "key.der").string();
  for (const std::string& name : {key_, symlink_, hard_link_, spelt_otherwise}) {
    EXPECT_EQ(refuse(name),
              std::unexpected(error_message("Refusing to write over the key " + name)));
  }
}

TEST_F(KeyDestination, LetsOtherFilesAndNewNamesThrough) {
  EXPECT_TRUE(refuse(other_));
  EXPECT_TRUE(refuse(missing_));  // a key that does not exist is no file to write over
  EXPECT_TRUE(refuse_key_destination(key_, {}));
}

TEST_F(KeyDestination, ShowsTheNameEscaped) {
  const std::string name = (scratch_.path() / "a\nb").string();
  // The link makes the name lead to the key, so the refusal has to print its newline.
  std::filesystem::create_symlink(key_, name);
  EXPECT_EQ(refuse(name), std::unexpected(error_message("Refusing to write over the key " +
                                                        scratch_.path().string() + "/a\\nb")));
}

}  // namespace
}  // namespace kestrov::core
