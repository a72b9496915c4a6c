#include "core/log.hpp"

#include <gtest/gtest.h>

namespace kestrov::core {
namespace {

using namespace std::chrono;

// 2024-05-17T09:30:05.1239Z: the fraction of a second is cut, not rounded.
const system_clock::time_point WHEN = sys_days{2024y / May / 17} + 9h + 30min + 5s + 123900us;

TEST(LogLine, PlainLayout) {
  EXPECT_EQ(format_log_line(WHEN, Level::debug, "kestrov::utils", "File is valid", false),
            "2024-05-17T09:30:05.123Z DEBUG [kestrov::utils] File is valid\n");
  EXPECT_EQ(format_log_line(WHEN, Level::info, "kestrov", "x", false), "2024-05-17T09:30:05.123Z INFO  [kestrov] x\n");
}

TEST(LogLine, LabelColouredWithPaddingInside) {
  EXPECT_EQ(format_log_line(WHEN, Level::info, "kestrov", "m", true),
            "2024-05-17T09:30:05.123Z \x1b[36mINFO \x1b[0m [kestrov] m\n");
  EXPECT_EQ(format_log_line(WHEN, Level::warn, "kestrov", "m", true),
            "2024-05-17T09:30:05.123Z \x1b[33mWARN \x1b[0m [kestrov] m\n");
  EXPECT_EQ(format_log_line(WHEN, Level::error, "kestrov", "m", true),
            "2024-05-17T09:30:05.123Z \x1b[31mERROR\x1b[0m [kestrov] m\n");
  EXPECT_EQ(format_log_line(WHEN, Level::debug, "kestrov", "m", true),
            "2024-05-17T09:30:05.123Z \x1b[35mDEBUG\x1b[0m [kestrov] m\n");
  EXPECT_EQ(format_log_line(WHEN, Level::trace, "kestrov", "m", true), "2024-05-17T09:30:05.123Z TRACE [kestrov] m\n");
}

TEST(Logger, FilterAndSecondInstall) {
  reset_logger();
  EXPECT_FALSE(log_enabled(Level::error));
  ASSERT_TRUE(init_logger(Level::info));
  EXPECT_TRUE(log_enabled(Level::error));
  EXPECT_TRUE(log_enabled(Level::info));
  EXPECT_FALSE(log_enabled(Level::debug));
  auto again = init_logger(Level::debug);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text,
            "Failed to initialize logger: attempted to set a logger after the logging system was already "
            "initialized");
  reset_logger();
  ASSERT_TRUE(init_logger(Level::debug));
  EXPECT_TRUE(log_enabled(Level::debug));
  EXPECT_FALSE(log_enabled(Level::trace));
  reset_logger();
}

}  // namespace
}  // namespace kestrov::core
