/*
 * Opens the C library by its soname and a library that does not exist, then checks symbol lookup,
 * the error text and what a move leaves behind.
 */
#include "os/shared_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrov::os {
namespace {

TEST(SharedLibrary, FindsTheFunctionsOfALibraryOpenedByItsSoname) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library.has_value()) << library.error();
  // The address found is called, not just compared with null, so a lookup that gave some other
  // function would show up as a wrong pid.
  const auto own_pid = library->function<pid_t (*)()>("getpid");
  ASSERT_NE(own_pid, nullptr);
  EXPECT_EQ(own_pid(), ::getpid());
  EXPECT_EQ(library->symbol("no_such_function_here"), nullptr);
}

TEST(SharedLibrary, SaysWhyALibraryCannotBeOpened) {
  const auto library = SharedLibrary::open("libkestrov-no-such-library.so.0");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().find("libkestrov-no-such-library.so.0"), std::string::npos)
      << library.error();
}

TEST(SharedLibrary, AMovedFromHandleFindsNothing) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library.has_value());
  SharedLibrary moved = std::move(*library);
  EXPECT_NE(moved.symbol("getpid"), nullptr);
  EXPECT_EQ(library->symbol("getpid"), nullptr);  // NOLINT(bugprone-use-after-move): the point
}

}  // namespace
}  // namespace kestrov::os
