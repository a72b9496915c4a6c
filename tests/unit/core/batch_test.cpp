#include "core/batch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "child_fixtures.hpp"

namespace kestrov::core {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// Stands in for the interpreter: $2 is the text. "bad..." is rejected; "wait-for-X" is accepted
// only once the text X has been run (and fails if that never happens); every run leaves a mark.
constexpr const char* FAKE_PYTHON = R"(#!/bin/sh
marks="${0%/*}/../marks"
case "$2" in
  wait-for-*)
    i=0
    until [ -e "$marks/${2#wait-for-}" ]; do
      i=$((i+1)); [ $i -gt 2000 ] && { printf 'never saw %s\n' "${2#wait-for-}" >&2; exit 1; }
      sleep 0.01
    done ;;
esac
: > "$marks/$2"
case "$2" in bad*) printf 'no good:\n%s\n' "$2" >&2; exit 1 ;; esac
printf 'ignored output'
)";

class Batch : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    scratch_.file("bin/python3", FAKE_PYTHON, true);
    scratch_.dir("marks");
    path_.emplace("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin");
  }

  // Runs the items (nullopt: no text) with GetParam() jobs, ending the batch after `stop_after`
  // verdicts; the verdicts in the order delivered, as "index:verdict", and the order in which
  // the texts were asked for.
  std::pair<std::vector<std::string>, std::vector<std::size_t>> run(
      const std::vector<std::optional<std::string>>& items, std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> delivered;
    std::vector<std::size_t> asked;
    validate_in_order(
        "validator.py", items.size(), GetParam(),
        [&](std::size_t index) {
          asked.push_back(index);
          return items[index];
        },
        [&](std::size_t index, ValidationVerdict verdict) {
          std::string shown = std::to_string(index) + ":";
          if (std::holds_alternative<validation::NotRun>(verdict)) {
            shown += "none";
          } else if (const auto* failed = std::get_if<validation::Failed>(&verdict)) {
            shown += "error " + failed->error.text;
          } else if (const auto* rejected = std::get_if<validation::Rejected>(&verdict)) {
            shown += "rejected " + rejected->complaint.text;
          } else {
            shown += "accepted";
          }
          delivered.push_back(shown);
          return shown != stop_at_ && delivered.size() < stop_after;
        });
    return {delivered, asked};
  }

  ScratchDir scratch_;
  std::optional<ScopedEnv> path_;
  std::string stop_at_;  // the delivery after which the sink asks to stop
};

TEST_P(Batch, HandsVerdictsOverInTheOrderOfTheItems) {
  const auto [delivered, asked] = run({"a", "bad-b", std::nullopt, "c", "bad-d", "e"});
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"0:accepted", "1:rejected no good:\nbad-b\n", "2:none",
                                      "3:accepted", "4:rejected no good:\nbad-d\n", "5:accepted"}));
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST_P(Batch, StopsWhenTheSinkAsksIt) {
  stop_at_ = "1:rejected no good:\nbad-b\n";
  // The items after it never end on their own, so a batch that went on, or waited for the runs
  // still going, would not return.
  std::vector<std::optional<std::string>> items = {"a", "bad-b"};
  items.resize(10, "wait-for-never");
  const auto [delivered, asked] = run(items);
  EXPECT_EQ(delivered, (std::vector<std::string>{"0:accepted", stop_at_}));
  // Only the runs that took the places of the first two were started after the first round.
  EXPECT_LE(asked.size(), 2 + GetParam());
}

// The second item would wait twenty seconds for a text that never runs: ending the batch stops
// it, and nothing after the end is started or delivered.
TEST_P(Batch, EndsWhenTheSinkSaysSo) {
  const auto [delivered, asked] =
      run({"a", "wait-for-never", "c", "d", "e", "f", "g", "h", "i"}, 1);
  EXPECT_EQ(delivered, std::vector<std::string>{"0:accepted"});
  EXPECT_LE(asked.size(), GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(Jobs, Batch, testing::Values(1, 2, 3, 8),
                         testing::PrintToStringParamName());

// The first item can finish only after the last has run: later runs go on while an earlier one
// is still running, and its verdict still comes first.
class BatchSideBySide : public Batch {};

TEST_P(BatchSideBySide, ASlowItemHoldsBackLaterVerdictsButNotLaterRuns) {
  const auto [delivered, asked] = run({"wait-for-d", "bad-b", std::nullopt, "d"});
  EXPECT_EQ(delivered, (std::vector<std::string>{"0:accepted", "1:rejected no good:\nbad-b\n",
                                                 "2:none", "3:accepted"}));
}

INSTANTIATE_TEST_SUITE_P(Jobs, BatchSideBySide, testing::Values(2, 4),
                         testing::PrintToStringParamName());

TEST(BatchWithoutInterpreter, EveryItemGetsTheStartError) {
  ScratchDir scratch;
  const ScopedEnv path("PATH", scratch.dir("empty"));
  std::vector<std::string> errors;
  validate_in_order(
      "validator.py", 2, 2, [](std::size_t) { return std::optional<std::string>("text"); },
      [&](std::size_t, ValidationVerdict verdict) {
        const auto* failed = std::get_if<validation::Failed>(&verdict);
        errors.push_back(failed != nullptr ? failed->error.text : "not failed");
        return true;
      });
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with(
      "Failed to run Python script: neither python3 nor python could be started"))
      << errors[0];
  EXPECT_EQ(errors[0], errors[1]);
}

struct DescriptorCase {
  std::size_t jobs, free, expected;
};

class JobsWithinDescriptors : public testing::TestWithParam<DescriptorCase> {};

TEST_P(JobsWithinDescriptors, LeaveRoomForTwoPipeEndsEachAndTheRunsOwnFiles) {
  EXPECT_EQ(jobs_within_descriptors(GetParam().jobs, GetParam().free), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JobsWithinDescriptors,
                         testing::Values(DescriptorCase{256, 35, 12},  // ulimit -n 40
                                         DescriptorCase{4, 1000, 4}, DescriptorCase{4, 16, 3},
                                         DescriptorCase{8, 0, 1},  // one, to say why it fails
                                         DescriptorCase{0, 1000, 1}));

}  // namespace
}  // namespace kestrov::core
