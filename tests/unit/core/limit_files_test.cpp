/*
 * Checks how limit_files patterns become file names, and which limit files a set of changed paths
 * calls for. The first half lays out a small repository on disk and searches it through find, with
 * the working directory varied to show when names come out relative. The second half needs no such
 * files: its table feeds changed names to scope_of_change, which answers with a sorted list of
 * limit files or with a flag for all of them. Patterns count from the configuration's directory,
 * while changed names, keys and the validator count from the working directory.
 */
#include "core/limit_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.hpp"
#include "scratch_dir.hpp"

namespace kestrov::core {
namespace {

using testing_support::ScratchDir;
using Files = std::vector<std::string>;

// A repository: limit files at several depths, and the files beside them that are none.
class Repository : public testing::Test {
 protected:
  Repository() {
    for (const char* name :
         {"limits/a.txt", "limits/eu/b.txt", "limits/README.md", "limits/.gitkeep",
          "services/api/limits/c.txt", "services/api/limits/old/d.txt", "docs/e.txt", ".git/f.txt",
          "validator.py", "limits-config.yaml"}) {
      // The content is a dummy, since the search is judged here by names alone.
      scratch_.file(name, "x");
    }
  }

  std::string root() const { return scratch_.path().string(); }

  Result<Files> find(Files patterns, std::optional<std::string> working_directory) const {
    return find_limit_files(
        patterns, ConfigPlace{root() + "/limits-config.yaml", std::move(working_directory)});
  }

  ScratchDir scratch_;
};

TEST_F(Repository, FindsTheMatchesOfEveryPatternSortedAndOnce) {
  // The patterns overlap: limits/a.txt fits the first two, as ** also stands for no directory at
  // all, and services/api/limits/c.txt fits the last two. Each may still appear only once.
  const auto files = find({"limits/**/*.txt", "**/limits/*.txt", "services/*/limits/**"}, root());
  ASSERT_TRUE(files.has_value()) << files.error().text;
  EXPECT_EQ(*files, (Files{"limits/a.txt", "limits/eu/b.txt", "services/api/limits/c.txt",
                           "services/api/limits/old/d.txt"}));
}

TEST_F(Repository, NamesFilesAsTheConfigurationWasGiven) {
  const auto here = find({"limits/*.txt"}, root());
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(*here, Files{"limits/a.txt"});

  // The configuration's directory as given, even below the working directory.
  const auto below = find({"limits/*.txt"}, scratch_.path().parent_path().string());
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(*below, Files{root() + "/limits/a.txt"});

  // Without a working directory there is nothing to shorten against, so the names keep the
  // configuration's directory in full.
  const auto unknown = find({"limits/*.txt"}, std::nullopt);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, Files{root() + "/limits/a.txt"});
}

TEST_F(Repository, NamesEveryPatternThatMatchedNothing) {
  const auto one = find({"limits/*.txt", "config/*.yaml"}, root());
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error(), error_message("No file matches limit_files pattern 'config/*.yaml'"));

  const auto two = find({"x/*", "limits/*.txt", "docs/*.md"}, root());
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), error_message("No file matches limit_files patterns 'x/*', 'docs/*.md'"));
}

TEST(ConfigPlace, TakesTheWorkingDirectoryFromTheDefaultFile) {
  // The second path gives the working directory, /repo, by dropping its file name; the first is
  // kept unchanged as the file.
  const auto place = ConfigPlace::of(ConfigPath{"c/config.yaml", "/repo/limits-config.yaml"});
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->file, "c/config.yaml");
  EXPECT_EQ(place->working_directory, "/repo");
}

// --- What a change touches ----------------------------------------------------------------

struct ChangeCase {
  std::string name;
  Files changed;
  ChangeScope scope;
};

class ScopeOfChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(ScopeOfChange, ChecksChangedLimitFilesOrAllOfThem) {
  Config config;
  config.schema_validator = "scripts/validator.py";
  config.signing_key = "/secrets/signing-key.der";
  config.public_keys = Files{"keys/2024.pub", "./keys/2025.pub"};
  config.limit_files = Files{"limits/**/*.txt", "**/limits/*.yaml"};
  const ConfigPlace place{"repo/limits-config.yaml", "/work"};
  const Files keys = {"/work/other.pub"};
  EXPECT_EQ(scope_of_change(config, place, GetParam().changed, keys), GetParam().scope);
}

// The list stays empty beside the flag, even when a changed limit file is among the names, as in
// the validator case.
const ChangeScope EVERYTHING{true, {}};

INSTANTIATE_TEST_SUITE_P(
    Table, ScopeOfChange,
    testing::Values(
        ChangeCase{"nothing", {}, {}},
        ChangeCase{
            "limit_files",
            {"repo/limits/b.txt", "repo/limits/eu/a.txt", "repo/api/limits/x.yaml"},
            {false, {"repo/api/limits/x.yaml", "repo/limits/b.txt", "repo/limits/eu/a.txt"}}},
        ChangeCase{"others_left_alone",
                   {"repo/limits/README.md", "repo/limits/.gitkeep", "limits/a.txt",
                    "repo/docs/a.txt", "repo/scripts/generator.py"},
                   {}},
        ChangeCase{"each_once",
                   {"repo/limits/a.txt", "repo/limits/a.txt"},
                   {false, {"repo/limits/a.txt"}}},
        ChangeCase{
            "written_otherwise",
            {"./repo/limits/a.txt", "/work/repo/limits/b.txt", "repo/x/../limits/c.txt"},
            {false, {"./repo/limits/a.txt", "/work/repo/limits/b.txt", "repo/x/../limits/c.txt"}}},
        ChangeCase{"outside_the_directory", {"repo/../limits/a.txt"}, {}},
        ChangeCase{"validator", {"repo/limits/a.txt", "scripts/validator.py"}, EVERYTHING},
        ChangeCase{"config_file", {"./repo/limits-config.yaml"}, EVERYTHING},
        ChangeCase{"trusted_key", {"/work/keys/2025.pub"}, EVERYTHING},
        ChangeCase{"signing_key", {"/secrets/signing-key.der"}, EVERYTHING},
        ChangeCase{
            "public_key_beside_the_signing_key", {"/secrets/signing-key.der.pub"}, EVERYTHING},
        ChangeCase{"key_given", {"other.pub"}, EVERYTHING},
        ChangeCase{"key_not_named", {"keys/2023.pub"}, {}}),
    [](const testing::TestParamInfo<ChangeCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestrov::core
