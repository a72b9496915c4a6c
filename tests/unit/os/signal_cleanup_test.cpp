/*
 * Raises real signals in separate processes and checks what they leave behind: files removed or
 * kept, a child ended, and the way the process died. A death test's body installs the handler,
 * registers a file or a pid and raises the signal; the test process then looks at the result from
 * outside. The last test raises nothing and fills the two fixed-size tables in the test process
 * itself, so it has to give back the slots it takes.
 */
#include "os/signal_cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.hpp"

// The handler ends the process, so each case that raises a signal runs in a death test's child.
namespace kestrov::os {
namespace {

using testing_support::ScratchDir;

TEST(SignalCleanup, RemovesTheRegisteredFilesAndEndsByTheSignal) {
  ScratchDir scratch;
  const std::string removed = scratch.file("removed", "");
  const std::string released = scratch.file("released", "");
  EXPECT_EXIT(
      {
        install_signal_cleanup();
        RemoveOnSignal first(removed);
        const RemoveOnSignal moved(std::move(first));
        RemoveOnSignal second(released);
        second.release();
        (void)::raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
  // The registration went along with the move into the second object, so this file is removed
  // once; the other was released before the signal and stays.
  EXPECT_FALSE(std::filesystem::exists(removed));
  EXPECT_TRUE(std::filesystem::exists(released));
}

TEST(SignalCleanup, PassesTheSignalOnToRegisteredChildren) {
  // Forked outside the death test so that it is a child of this process and can be waited for
  // here; the death test's process only knows its pid.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_EXIT(
      {
        install_signal_cleanup();
        (void)forward_signals_to(child);
        (void)::raise(SIGHUP);
      },
      testing::KilledBySignal(SIGHUP), "");
  // Wait generously for the child to end; kill it if the signal never came.
  int status = 0;
  pid_t ended = 0;
  // At most 3000 tries 10 ms apart, about 30 seconds. A result of 0 means that the child is still
  // running.
  for (int tries = 0; tries < 3000 && ended == 0; ++tries) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child never got the signal";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
}

// Exit code 7 is reached only if raise() returns, that is, if installing the cleanup left SIG_IGN
// in place.
TEST(SignalCleanup, ASignalIgnoredAtStartStaysIgnored) {
  ScratchDir scratch;
  const std::string kept = scratch.file("kept", "");
  EXPECT_EXIT(
      {
        (void)std::signal(SIGTERM, SIG_IGN);
        install_signal_cleanup();
        const RemoveOnSignal file(kept);
        (void)::raise(SIGTERM);
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// The text on stderr shows that the code after raise() still ran; death by SIGINT instead of exit
// code 0 shows that the signal arrived when the inner block closed.
TEST(SignalCleanup, ADeferredSignalTakesEffectWhenTheDeferralEnds) {
  EXPECT_EXIT(
      {
        install_signal_cleanup();
        {
          const SignalsDeferred deferred;
          (void)::raise(SIGINT);
          (void)std::fputs("held back\n", stderr);
          (void)std::fflush(stderr);
        }
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "held back");
}

TEST(SignalCleanup, FullTablesAndOverlongPathsAreRefused) {
  std::vector<RemoveOnSignal> files;
  for (std::size_t i = 0; i < MAX_REMOVED_FILES; ++i) {
    files.emplace_back("/nonexistent/" + std::to_string(i));
    EXPECT_TRUE(files.back().active());
  }
  EXPECT_FALSE(RemoveOnSignal("/nonexistent/one-too-many").active());
  files.pop_back();
  EXPECT_TRUE(RemoveOnSignal("/nonexistent/in-the-freed-slot").active());
  // PATH_MAX counts the terminating NUL, so a path of PATH_MAX characters is one too long. A slot
  // is free at this point, so only the length can be the cause.
  EXPECT_FALSE(RemoveOnSignal(std::string(PATH_MAX, 'x')).active());

  // Pids that no process has (above the kernel's pid limit): nothing is ever sent to them.
  constexpr pid_t FIRST = 1 << 23;
  for (std::size_t i = 0; i < MAX_FORWARDED_CHILDREN; ++i) {
    EXPECT_TRUE(forward_signals_to(FIRST + static_cast<pid_t>(i)));
  }
  EXPECT_FALSE(forward_signals_to(FIRST - 1));
  for (std::size_t i = 0; i < MAX_FORWARDED_CHILDREN; ++i) {
    stop_forwarding_to(FIRST + static_cast<pid_t>(i));
  }
  EXPECT_TRUE(forward_signals_to(FIRST - 1));
  stop_forwarding_to(FIRST - 1);
}

}  // namespace
}  // namespace kestrov::os
