#include "os/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <sstream>

#include "child_fixtures.hpp"
#include "os_results.hpp"

namespace kestrov::os {
namespace {

using testing_support::ScratchDir;

struct CapturedRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
};

// Runs `argv` alone to its end, with both streams kept whole.
std::expected<CapturedRun, ProcessError> capture(const std::vector<std::string>& argv) {
  CapturedRun run;
  auto keep = [](std::string& text) {
    return [&text](std::string_view bytes) {
      text.append(bytes);
      return true;
    };
  };
  auto child = CapturedChild::start(argv, keep(run.standard_output), keep(run.standard_error));
  if (!child) return std::unexpected(std::move(child.error()));
  child->drain();
  auto status = child->finish();
  if (!status) return std::unexpected(std::move(status.error()));
  run.status = *status;
  return run;
}

std::expected<CapturedRun, ProcessError> sh(const std::string& script,
                                            std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return capture(argv);
}

// Puts a signal's disposition back when the test ends.
class SavedAction {
 public:
  explicit SavedAction(int signal) : signal_(signal) { ::sigaction(signal_, nullptr, &saved_); }
  ~SavedAction() { ::sigaction(signal_, &saved_, nullptr); }
  SavedAction(const SavedAction&) = delete;
  SavedAction& operator=(const SavedAction&) = delete;

 private:
  int signal_;
  struct sigaction saved_ {};
};

void set_handler(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

struct Streams {
  std::string name;
  std::string script;  // writes 4 MB of 'o' to stdout and 3 MB of 'e' to stderr
};

void PrintTo(const Streams& c, std::ostream* out) { *out << c.name; }

class BothStreams : public testing::TestWithParam<Streams> {};

// A reader that drained one pipe to its end before the other would wait forever here: the child
// blocks on the full pipe that nobody reads.
TEST_P(BothStreams, AreDrainedTogether) {
  auto run = sh(GetParam().script);
  ASSERT_TRUE(run) << run.error().reason;
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->standard_output.size(), 4000000u);
  EXPECT_EQ(run->standard_error.size(), 3000000u);
  EXPECT_EQ(std::count(run->standard_output.begin(), run->standard_output.end(), 'o'), 4000000);
  EXPECT_EQ(std::count(run->standard_error.begin(), run->standard_error.end(), 'e'), 3000000);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BothStreams,
    testing::Values(
        Streams{
            "OutputFirst",
            "head -c 4000000 /dev/zero | tr '\\0' o; head -c 3000000 /dev/zero | tr '\\0' e >&2"},
        Streams{
            "ErrorFirst",
            "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 4000000 /dev/zero | tr '\\0' o"}),
    [](const auto& test) { return test.param.name; });

TEST(CapturedChild, ReportsExitCodeAndSignal) {
  auto ok = sh("printf out; printf err >&2");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, (ExitStatus{0, std::nullopt}));
  EXPECT_EQ(ok->standard_output, "out");
  EXPECT_EQ(ok->standard_error, "err");

  auto failed = sh("exit 3");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, (ExitStatus{3, std::nullopt}));
  EXPECT_FALSE(failed->status.success());

  auto killed = sh("kill -TERM $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, (ExitStatus{std::nullopt, SIGTERM}));
  EXPECT_FALSE(killed->status.success());
}

TEST(CapturedChild, GivesStandardInputAtEndOfFile) {
  auto run = sh("cat; echo end");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "end\n");
}

TEST(CapturedChild, PassesAnArgumentOfTheLongestLengthByteForByte) {
  std::string longest(max_argument_length(), 'x');
  longest.front() = ' ';
  longest.back() = '\n';
  auto run = sh("printf %s \"$1\"", {longest});
  ASSERT_TRUE(run) << run.error().reason;
  EXPECT_EQ(run->standard_output, longest);
}

struct StartCase {
  std::string name;
  std::vector<std::string> argv;  // "{dir}" is replaced by a scratch directory
  int error_number;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public testing::TestWithParam<StartCase> {};

TEST_P(StartFailure, IsToldApartFromARun) {
  ScratchDir scratch;
  scratch.file("not-executable", "#!/bin/sh\n");  // mode 0644: even root may not execute it
  std::vector<std::string> argv = GetParam().argv;
  for (auto& word : argv) {
    if (word.starts_with("{dir}")) word.replace(0, 5, scratch.path().string());
  }
  auto run = capture(argv);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().stage, ProcessError::Stage::start);
  EXPECT_EQ(run.error().system_error, Errno{GetParam().error_number}) << run.error().reason;
  EXPECT_FALSE(run.error().reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    testing::Values(
        StartCase{"NotFound", {"kestrov-no-such-program-x9"}, ENOENT},
        StartCase{"NotExecutable", {"{dir}/not-executable"}, EACCES},
        StartCase{"Directory", {"{dir}"}, EACCES},
        StartCase{"NulInArgument", {"true", std::string("a\0b", 3)}, EINVAL},
        StartCase{"ArgumentTooLong", {"true", std::string(max_argument_length() + 1, 'x')}, E2BIG},
        StartCase{"NoProgram", {}, EINVAL}),
    [](const auto& test) { return test.param.name; });

TEST(CapturedChild, NulReasonNamesTheArgument) {
  auto run = capture({"true", "ok", std::string("a\0b", 3)});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().reason, "argument 2 contains a NUL character");
}

// The tool ignores SIGPIPE and SIGXFSZ for itself and SIGINT/SIGQUIT while an editor runs; a
// child must get them back at their defaults, and no blocked signal.
TEST(CapturedChild, ChildStartsWithDefaultSignalsAndEmptyMask) {
  SavedAction pipe(SIGPIPE), file_size(SIGXFSZ), interrupt(SIGINT), quit(SIGQUIT);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT}) set_handler(signal, SIG_IGN);
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  auto run = capture({"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"});
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);

  ASSERT_TRUE(run) << run.error().reason;
  std::map<std::string, unsigned long long> masks;
  std::istringstream lines(run->standard_output);
  for (std::string key, value; lines >> key >> value;) masks[key] = std::stoull(value, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << run->standard_output;
  EXPECT_EQ(masks["SigBlk:"], 0u);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT}) {
    EXPECT_EQ(masks["SigIgn:"] & (1ull << (signal - 1)), 0u) << "signal " << signal;
  }
}

// The child's stdout and stderr are our pipes; no other descriptor of the child may refer to
// them, or an end of ours leaked across exec.
TEST(CapturedChild, LeaksNoDescriptorIntoTheChild) {
  auto run = sh("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
  ASSERT_TRUE(run) << run.error().reason;
  std::map<int, std::string> targets;
  std::istringstream lines(run->standard_output);
  for (std::string fd, target; lines >> fd >> target;) targets[std::stoi(fd)] = target;
  ASSERT_TRUE(targets[1].starts_with("pipe:")) << run->standard_output;
  ASSERT_TRUE(targets[2].starts_with("pipe:")) << run->standard_output;
  for (const auto& [fd, target] : targets) {
    if (fd > 2) {
      EXPECT_NE(target, targets[1]) << fd;
      EXPECT_NE(target, targets[2]) << fd;
    }
  }
}

void on_alarm(int) {}

// Signals that interrupt poll, read and waitpid (no SA_RESTART) must not end the run early.
TEST(CapturedChild, SurvivesInterruptedSystemCalls) {
  SavedAction alarm(SIGALRM);
  set_handler(SIGALRM, on_alarm);
  itimerval every_5ms{{0, 5000}, {0, 5000}};
  ::setitimer(ITIMER_REAL, &every_5ms, nullptr);
  auto run = sh("sleep 0.2; echo done");
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ASSERT_TRUE(run) << run.error().reason;
  EXPECT_EQ(run->standard_output, "done\n");
}

// Keeps everything a child writes, per stream.
struct Kept {
  std::string output;
  std::string error;
  StreamSink output_sink() {
    return [this](std::string_view bytes) {
      output.append(bytes);
      return true;
    };
  }
  StreamSink error_sink() {
    return [this](std::string_view bytes) {
      error.append(bytes);
      return true;
    };
  }
};

// The first child can end only after the second has run, and the third floods both pipes: read
// one child at a time, to its end, the first would wait for ever (here: fail after a while).
TEST(PollChildren, DrainsSeveralChildrenAtOnce) {
  ScratchDir scratch;
  const std::string flag = (scratch.path() / "second-ran").string();
  const std::vector<std::vector<std::string>> commands{
      {"sh", "-c",
       "i=0; until [ -e \"$1\" ]; do i=$((i+1)); [ $i -gt 2000 ] && exit 9; sleep 0.01; done; "
       "printf first",
       "sh", flag},
      {"sh", "-c", ": > \"$1\"; printf second; printf e >&2", "sh", flag},
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"},
  };
  std::vector<Kept> kept(commands.size());
  std::vector<CapturedChild> children;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto child = CapturedChild::start(commands[i], kept[i].output_sink(), kept[i].error_sink());
    ASSERT_TRUE(child) << child.error().reason;
    children.push_back(std::move(*child));
  }
  std::vector<CapturedChild*> all;
  for (auto& child : children) all.push_back(&child);
  while (!std::all_of(all.begin(), all.end(), [](auto* child) { return child->drained(); }))
    poll_children(all);

  for (auto& child : children) {
    auto status = child.finish();
    ASSERT_TRUE(status) << status.error().reason;
    EXPECT_EQ(*status, (ExitStatus{0, std::nullopt}));
  }
  EXPECT_EQ(kept[0].output, "first");
  EXPECT_EQ(kept[1].output, "second");
  EXPECT_EQ(kept[1].error, "e");
  EXPECT_EQ(kept[2].output.size(), 3000000u);
  EXPECT_EQ(kept[2].error.size(), 2000000u);
}

// A sink that has had enough stops its own child at once, even one that would never stop
// writing, and no other child; the stopped child and a child dropped unfinished are killed and
// reaped.
TEST(PollChildren, RefusalStopsOnlyItsChildAndUnfinishedChildrenAreReaped) {
  Kept quiet;
  std::size_t seen = 0;
  auto endless = CapturedChild::start(
      {"yes"},
      [&seen](std::string_view bytes) {
        seen += bytes.size();
        return seen < 1000000;
      },
      [](std::string_view) { return true; });
  auto brief =
      CapturedChild::start({"sh", "-c", "printf done"}, quiet.output_sink(), quiet.error_sink());
  ASSERT_TRUE(endless && brief);

  CapturedChild* const both[] = {&*endless, &*brief};
  while (!endless->drained() || !brief->drained()) poll_children(both);

  auto stopped = endless->finish();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().stage, ProcessError::Stage::stopped);
  EXPECT_EQ(stopped.error().system_error, Errno{ECANCELED});
  EXPECT_EQ(brief->finish(), (ExitStatus{0, std::nullopt}));
  EXPECT_EQ(quiet.output, "done");

  {
    auto sleeper = CapturedChild::start({"sleep", "600"}, quiet.output_sink(), quiet.error_sink());
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->drained());
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // the sleeper is gone, reaped
  EXPECT_EQ(errno, ECHILD);
}

// The process group a shell is in, as its /proc entry says: `pgrp` names the variable.
constexpr const char* READ_GROUP = "read -r pid comm state ppid pgrp rest </proc/self/stat; ";

// A validator leads a group of its own, so that a signal that ends the run reaches what it
// started in the background; the editor stays in ours, the group the terminal lets read.
TEST(CapturedChild, LeadsAProcessGroupOfItsOwn) {
  auto run = sh(std::string(READ_GROUP) + "[ \"$pgrp\" = \"$pid\" ] && [ \"$pgrp\" != \"$1\" ]",
                {std::to_string(::getpgrp())});
  ASSERT_TRUE(run) << run.error().reason;
  EXPECT_EQ(run->status, (ExitStatus{0, std::nullopt})) << run->standard_error;

  auto editor = run_in_terminal({"sh", "-c", std::string(READ_GROUP) + "[ \"$pgrp\" = \"$1\" ]",
                                 "sh", std::to_string(::getpgrp())});
  ASSERT_TRUE(editor) << editor.error().reason;
  EXPECT_EQ(*editor, (ExitStatus{0, std::nullopt}));
}

volatile sig_atomic_t g_interrupts = 0;
void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

// Ctrl-C in the terminal reaches the whole foreground group; while the editor runs only the
// editor may act on it.
TEST(RunInTerminal, IgnoresInterruptsMeanwhileAndRestoresTheHandler) {
  SavedAction interrupt(SIGINT), quit(SIGQUIT);
  set_handler(SIGINT, count_interrupt);
  set_handler(SIGQUIT, count_interrupt);
  g_interrupts = 0;

  auto status = run_in_terminal({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"});
  ASSERT_TRUE(status) << status.error().reason;
  EXPECT_EQ(*status, (ExitStatus{4, std::nullopt}));
  EXPECT_EQ(g_interrupts, 0);

  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, count_interrupt);
  ::sigaction(SIGQUIT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, count_interrupt);
}

TEST(RunInTerminal, ChildKeepsDefaultInterruptAndReportsStartFailures) {
  auto killed = run_in_terminal({"sh", "-c", "kill -INT $$; exit 0"});
  ASSERT_TRUE(killed) << killed.error().reason;
  EXPECT_EQ(*killed, (ExitStatus{std::nullopt, SIGINT}));

  auto missing = run_in_terminal({"kestrov-no-such-editor-x9", "file"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, ProcessError::Stage::start);
  EXPECT_EQ(missing.error().reason, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrov::os
