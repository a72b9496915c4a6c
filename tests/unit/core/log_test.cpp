#include "core/log.hpp"

#include <gtest/gtest.h>

namespace kestrov::core {
namespace {

using namespace std::chrono;

TEST(DebugLine, TimestampLabelTargetAndMessage) {
  // 2024-05-17T09:30:05.1239Z: the fraction of a second is cut, not rounded.
  const system_clock::time_point when = sys_days{2024y / May / 17} + 9h + 30min + 5s + 123900us;
  EXPECT_EQ(format_debug_line(when, "kestrov::utils", "File is valid", false),
            "2024-05-17T09:30:05.123Z DEBUG [kestrov::utils] File is valid\n");
  EXPECT_EQ(format_debug_line(when, "kestrov", "m", true),
            "2024-05-17T09:30:05.123Z \x1b[35mDEBUG\x1b[0m [kestrov] m\n");
}

}  // namespace
}  // namespace kestrov::core
