/*
 * Pins the exact text a progress line writes, escape sequences included. Recorded supplies both
 * ends: a sink that stores each write as one string, and a clock that moves when a test adds to
 * it, so nothing sleeps. Inner blocks end the line's life before the comparison, so its last write
 * is recorded too.
 */
#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrov::core {
namespace {

using namespace std::chrono_literals;

constexpr ProgressWords CHECKED{"checked", "rejected"};

TEST(ProgressText, GroupsDigitsInThrees) {
  EXPECT_EQ(progress_text(CHECKED, 120, 1000, 2), "checked 120 of 1,000; 2 rejected");
  EXPECT_EQ(progress_text({"verified", "failed"}, 999, 1234567, 1000),
            "verified 999 of 1,234,567; 1,000 failed");
  EXPECT_EQ(progress_text(CHECKED, 0, 100, 0), "checked 0 of 100; 0 rejected");
}

// A progress line that writes into `written` and reads the time from `now`.
struct Recorded {
  std::vector<std::string> written;
  Progress::Clock::time_point now{};

  // Both callbacks capture this, so the Recorded must outlive the Progress and must not be moved
  // meanwhile.
  Progress progress(std::size_t total, bool shown = true) {
    return Progress(
        CHECKED, total, shown, [this](std::string_view text) { written.emplace_back(text); },
        [this] { return now; });
  }
};

// The line is drawn at 0 ms, left alone at 100 and 200 ms, and redrawn at 260 ms with all three
// advances counted.
TEST(Progress, RedrawsAtMostOnceAnInterval) {
  Recorded record;
  {
    Progress progress = record.progress(1000);
    progress.start();
    record.now += 100ms;
    progress.advance(false);
    record.now += 100ms;
    progress.advance(true);
    record.now += 60ms;
    progress.advance(false);
  }
  EXPECT_EQ(record.written,
            (std::vector<std::string>{"checked 0 of 1,000; 0 rejected\x1b[K",
                                      "\rchecked 3 of 1,000; 1 rejected\x1b[K", "\r\x1b[K"}));
}

TEST(Progress, IsErasedBeforeOtherTextAndComesBackAfterIt) {
  Recorded record;
  Progress progress = record.progress(3);
  progress.start();
  progress.clear();
  progress.clear();
  // The clock has not moved since start, yet a cleared line is drawn at once, without a leading
  // carriage return.
  progress.advance(true);
  progress.clear();
  EXPECT_EQ(record.written,
            (std::vector<std::string>{"checked 0 of 3; 0 rejected\x1b[K", "\r\x1b[K",
                                      "checked 1 of 3; 1 rejected\x1b[K", "\r\x1b[K"}));
}

TEST(Progress, WritesNothingWhenNotShown) {
  Recorded record;
  {
    Progress progress = record.progress(1000, false);
    progress.start();
    progress.advance(true);
    progress.clear();
  }
  EXPECT_TRUE(record.written.empty());
}

}  // namespace
}  // namespace kestrov::core
