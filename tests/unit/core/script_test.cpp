/*
 * Runs small Python scripts through run_python_script and generate_template and checks how the
 * exit status, the two output streams and the search for an interpreter turn into a result. An
 * outcome has three levels: an error when the script could not be run or its output not used, a
 * Failure when it ran and refused, and a Success with its output. The Script fixture replaces PATH
 * with a single directory that starts empty, so each test decides which interpreters can be found.
 * The tests need a real Python at SYSTEM_PYTHON and are skipped without it.
 */
#include "core/script.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "child_fixtures.hpp"
#include "color_setting.hpp"
#include "os/process.hpp"

namespace kestrov::core {

// Readable values in failure reports; internal linkage keeps them from meeting other tests'.
[[maybe_unused]] static void PrintTo(const Success& success, std::ostream* out) {
  *out << "Success" << testing::PrintToString(success.output);
}
// Has to sit outside the unnamed namespace: argument-dependent lookup searches the namespace of
// the type and does not look into an unnamed one nested in it.
[[maybe_unused]] static void PrintTo(const Failure& failure, std::ostream* out) {
  *out << "Failure" << testing::PrintToString(failure.message.text);
}

namespace {

using testing_support::ColorSetting;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::SYSTEM_PYTHON;

// A script that stands in for "python": notes that it ran, then runs the real interpreter.
constexpr const char* PYTHON_WRAPPER =
    "#!/bin/sh\n: > \"${0%/*}/../python-used\"\nexec /usr/bin/python3 \"$@\"\n";

// Scripts run with a PATH of the test's own: bin/ holds "python3", "python" or neither.
class Script : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test fails merely because Python
    // is not installed.
    if (!std::filesystem::exists(SYSTEM_PYTHON)) GTEST_SKIP() << SYSTEM_PYTHON << " is needed";
    bin_ = scratch_.dir("bin");
    // PATH holds this directory and nothing else, so an interpreter of the system cannot be found
    // by accident.
    path_.emplace("PATH", bin_);
  }

  void link_python3() const { std::filesystem::create_symlink(SYSTEM_PYTHON, bin_ + "/python3"); }
  // The wrapper cuts its own name off $0 and goes up one level, which leaves the python-used mark
  // in the scratch directory. It starts the real interpreter by its full path, as PATH would not
  // lead there.
  void wrap_python() const { scratch_.file("bin/python", PYTHON_WRAPPER, true); }
  bool python_used() const { return std::filesystem::exists(scratch_.path() / "python-used"); }

  // Every call uses the same file name, so a path returned earlier refers to the newest body; run
  // a script before making the next one. The import line is added here, so bodies can use os and
  // sys directly.
  std::string script(const std::string& body) const {
    return scratch_.file("script.py", "import os, sys\n" + body);
  }

  ScratchDir scratch_;
  std::string bin_;
  // Optional because the directory it points to is made in SetUp.
  std::optional<ScopedEnv> path_;
};

TEST_F(Script, ContentArrivesAsOneArgumentByteForByteWithInputAtEnd) {
  link_python3();
  const std::string content =
      " lead 'single' \"double\" \\ $HOME *\n\ttab\r\nnon-ASCII "
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \n\n";
  // Prints the argument count, what standard input held and then the arguments. os.fsencode turns
  // them back into the bytes that were passed, even where they are not valid text, and writing to
  // the buffer avoids any re-encoding.
  const auto validator = script(
      "given = b''.join(os.fsencode(a) for a in sys.argv[1:])\n"
      "sys.stdout.buffer.write(b'%d %r|' % (len(sys.argv), sys.stdin.buffer.read()) + given)\n");
  // The script's own name counts as an argument, so the content makes it 2, and no content leaves
  // 1. The b'' shows that reading standard input gave nothing.
  EXPECT_EQ(run_python_script(validator, content), ScriptOutcome{Success{"2 b''|" + content}});
  EXPECT_EQ(run_python_script(validator, std::nullopt), ScriptOutcome{Success{"1 b''|"}});
}

struct VerdictCase {
  std::string name;
  std::string body;
  Result<ScriptOutcome> expected;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in testing::Test a second
// time beside the one from Script.
class Verdict : public Script, public testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdict, ComesFromExitStatusAndTheStreamItSelects) {
  link_python3();
  EXPECT_EQ(run_python_script(script(GetParam().body), "content"), GetParam().expected);
}

// Standard output that is only checked gives the same verdicts and the same faults at the same
// indexes; a Success then carries the empty text.
TEST_P(Verdict, IsTheSameWhenTheOutputIsOnlyChecked) {
  link_python3();
  Result<ScriptOutcome> expected = GetParam().expected;
  if (expected) {
    // Only a Success loses its text: a Failure keeps its complaint and an error its message, so
    // invalid output must still be noticed when it is not kept.
    if (auto* success = std::get_if<Success>(&*expected)) success->output.clear();
  }
  // The nullopt leaves the choice of interpreter to the usual search, python3 and then python.
  EXPECT_EQ(run_python_script(script(GetParam().body), "content", std::nullopt, OutputUse::discard),
            expected);
}

Result<ScriptOutcome> parse_error(const std::string& reason) {
  return std::unexpected(
      error_message("Failed to parse output when running Python script: " + reason));
}

// These write bytes to the underlying buffers, because the text layer would not let the scripts
// send invalid UTF-8.
const std::string OUT = "o = sys.stdout.buffer.write\n";
const std::string ERR = "e = sys.stderr.buffer.write\n";

// Exit status 0 selects standard output and anything else standard error, and invalid bytes count
// only in the selected stream. Indexes are byte offsets: "ok" is two bytes, so the cut character
// after it starts at index 2. E2 82 followed by "A" is invalid, while E2 82 at the end is
// incomplete. With 65535 letters first, the three-byte character begins on the last byte of the
// first 64 KiB and ends in the next. The killed script flushes first, since SIGKILL would lose
// buffered text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    testing::Values(
        VerdictCase{"OutputOnSuccess", OUT + "o(b'fine\\n')\n", ScriptOutcome{Success{"fine\n"}}},
        VerdictCase{"ErrorOnFailure", ERR + "e(b'bad line\\n')\nsys.exit(1)\n",
                    ScriptOutcome{Failure{error_message("bad line\n")}}},
        VerdictCase{"ErrorDroppedOnSuccess", OUT + ERR + "o(b'a')\ne(b'warning')\n",
                    ScriptOutcome{Success{"a"}}},
        VerdictCase{"SilentSuccess", "", ScriptOutcome{Success{""}}},
        VerdictCase{"SilentFailure", "sys.exit(3)\n", ScriptOutcome{Failure{error_message("")}}},
        VerdictCase{"KilledBySignal",
                    ERR + "e(b'dying')\nsys.stderr.flush()\nimport signal\nos.kill(os.getpid(), "
                          "signal.SIGKILL)\n",
                    ScriptOutcome{Failure{error_message("dying")}}},
        VerdictCase{"InvalidOutput", OUT + "o(b'abc\\xff')\n",
                    parse_error("invalid utf-8 sequence of 1 bytes from index 3")},
        // Past the first piece that a pipe delivers, and a character cut between two pieces.
        VerdictCase{"InvalidOutputFarIn", OUT + "o(b'a' * 100000 + b'\\xe2\\x82A')\n",
                    parse_error("invalid utf-8 sequence of 2 bytes from index 100000")},
        VerdictCase{"ValidAcrossPieces", OUT + "o(b'a' * 65535 + b'\\xe2\\x82\\xac')\n",
                    ScriptOutcome{Success{std::string(65535, 'a') + "\xe2\x82\xac"}}},
        VerdictCase{"IncompleteOutput", OUT + "o(b'ok\\xe2\\x82')\n",
                    parse_error("incomplete utf-8 byte sequence from index 2")},
        VerdictCase{"InvalidError", ERR + "e(b'\\xe2\\x82A')\nsys.exit(1)\n",
                    parse_error("invalid utf-8 sequence of 2 bytes from index 0")},
        VerdictCase{"InvalidUnusedError", OUT + ERR + "o(b'ok')\ne(b'\\xff')\n",
                    ScriptOutcome{Success{"ok"}}},
        VerdictCase{"InvalidUnusedOutput", OUT + ERR + "o(b'\\xff')\ne(b'no')\nsys.exit(1)\n",
                    ScriptOutcome{Failure{error_message("no")}}}),
    [](const auto& test) { return test.param.name; });

// Both interpreters are present. python3 starts and then fails over the missing file, which is a
// verdict and no reason to try python, so the mark must be absent.
TEST_F(Script, MissingScriptIsTheInterpretersFailureWithoutFallback) {
  link_python3();
  wrap_python();
  const std::string missing = (scratch_.path() / "missing.py").string();
  auto outcome = run_python_script(missing, "content");
  ASSERT_TRUE(outcome);
  const auto* failure = std::get_if<Failure>(&*outcome);
  ASSERT_NE(failure, nullptr);
  // Looks for a part of the message, because the interpreter puts text of its own around it.
  EXPECT_NE(failure->message.text.find("can't open file '" + missing + "'"), std::string::npos)
      << failure->message.text;
  EXPECT_FALSE(python_used());
}

// "python3" absent, or present but not executable (mode 0644 stops root as well).
class Fallback : public Script, public testing::WithParamInterface<bool> {};

TEST_P(Fallback, RunsUnderPythonWhenPython3CannotStart) {
  // This python3 would exit with 0 and print nothing, so running it by mistake would give an empty
  // Success and not the expected line.
  if (GetParam()) scratch_.file("bin/python3", "#!/bin/sh\nexit 0\n", false);
  wrap_python();
  EXPECT_EQ(run_python_script(script("print(sys.argv[1])\n"), "under python"),
            ScriptOutcome{Success{"under python\n"}});
  EXPECT_TRUE(python_used());
}

INSTANTIATE_TEST_SUITE_P(Python3, Fallback, testing::Values(false, true),
                         [](const auto& test) { return test.param ? "NotExecutable" : "Missing"; });

// The directory on PATH is empty. The usual search reports both names with a reason for each,
// while naming an interpreter tries that one alone and reports no other.
TEST_F(Script, NoInterpreterEndsWithWhatToDo) {
  const auto validator = script("");
  EXPECT_EQ(run_python_script(validator, "content"),
            Result<ScriptOutcome>(std::unexpected(error_message(
                "Failed to run Python script: neither python3 nor python could be started "
                "(python3: No such file or directory (os error 2); python: No such file or "
                "directory (os error 2)); "
                "install Python 3 or put it on PATH"))));
  EXPECT_EQ(run_python_script(validator, "content", "python"),
            Result<ScriptOutcome>(std::unexpected(
                error_message("Failed to run Python script: python could not be started "
                              "(python: No such file or directory (os error 2)); install Python 3 "
                              "or put it on PATH"))));
}

TEST_F(Script, ContentBeyondTheArgumentLimitIsRefusedWithSizes) {
  link_python3();
  const auto validator = script("print(len(sys.argv[1]))\n");
  // Asked of the system and not fixed, so the test meets the exact edge anywhere: a text of this
  // length passes, and one byte more is refused with both sizes.
  const std::size_t limit = os::max_argument_length();
  EXPECT_EQ(run_python_script(validator, std::string(limit, 'x')),
            ScriptOutcome{Success{std::to_string(limit) + "\n"}});
  EXPECT_EQ(run_python_script(validator, std::string(limit + 1, 'x')),
            Result<ScriptOutcome>(std::unexpected(error_message(
                "Failed to run Python script: the limit file content is too long to pass to the "
                "validator as one "
                "argument: it has " +
                std::to_string(limit + 1) + " bytes, and this system passes at most " +
                std::to_string(limit) + " bytes in one argument"))));
}

TEST_F(Script, ContentWithANulCharacterIsRefused) {
  link_python3();
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "a".
  EXPECT_EQ(run_python_script(script(""), std::string("a\0b", 3)),
            Result<ScriptOutcome>(
                std::unexpected(error_message("Failed to run Python script: the limit file content "
                                              "contains a NUL character, which cannot be "
                                              "passed to a program as an argument"))));
}

// Each stream that is kept stops the script past its limit, whatever the script would have said.
TEST_F(Script, StreamPastItsLimitStopsTheScript) {
  link_python3();
  for (const std::string stream : {"stdout", "stderr"}) {
    // 64 << 20 is 67,108,864 bytes, exactly 64 MiB, and the "y" is the one byte beyond it. The
    // script itself would exit with 0, so the standard error case shows that the limit holds even
    // for a stream whose text would be dropped.
    const auto writer = script("sys." + stream + ".buffer.write(b'x' * (64 << 20) + b'y')\n");
    const std::string name = stream == "stdout" ? "standard output" : "standard error";
    EXPECT_EQ(run_python_script(writer, "content"),
              Result<ScriptOutcome>(std::unexpected(error_message(
                  "Failed to run Python script: " + writer + " wrote more than 64 MiB to its " +
                  name + ": File too large (os error 27)"))));
  }
}

TEST_F(Script, GeneratorOutputIsTheNewContentUnchanged) {
  link_python3();
  // The generator gets no content, so it counts one argument, its own name. The final newline must
  // survive.
  EXPECT_EQ(generate_template(script("sys.stdout.write('len %d\\nline\\n' % len(sys.argv))\n")),
            "len 1\nline\n");
}

TEST_F(Script, GeneratorFailureEmbedsItsRedComplaint) {
  link_python3();
  const auto failing = script("sys.stderr.write('no template\\n')\nsys.exit(2)\n");
  {
    // The block ends this setting before the plain one below begins, so the same script is seen
    // with and without color. The color codes enclose the whole complaint, its newline included.
    ColorSetting color(true);
    EXPECT_EQ(generate_template(failing),
              Result<std::string>(std::unexpected(
                  error_message("Failed to generate example: \x1b[31mno template\n\x1b[0m"))));
  }
  ColorSetting plain(false);
  EXPECT_EQ(generate_template(failing), Result<std::string>(std::unexpected(error_message(
                                            "Failed to generate example: no template\n"))));
  // A silent failure is still an error; the message then ends after the colon and the space.
  EXPECT_EQ(generate_template(script("sys.exit(1)\n")),
            Result<std::string>(std::unexpected(error_message("Failed to generate example: "))));
}

}  // namespace
}  // namespace kestrov::core
