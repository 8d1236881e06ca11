/*
 * Runs real programs through subprocess_run() and checks what comes back. By default a non-zero
 * exit, a signal or a missing program is reported in the result; with check set these become a
 * Failure. A missing working folder or an empty argument list throws even without check. A watch
 * callback runs alongside the program, and an exception from it ends the program and reaches the
 * caller.
 */
#include "core/subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

using ::testing::HasSubstr;

TEST(SubprocessRun, CapturesMergedOutputAndExitStatus) {
  const auto result = subprocess_run({"sh", "-c", "printf 'out '; printf 'err' >&2; exit 3"});
  EXPECT_FALSE(result.program_not_found);
  EXPECT_EQ(result.returncode, 3);
  EXPECT_EQ(result.output, "out err");
  EXPECT_FALSE(result.succeeded());
}

TEST(SubprocessRun, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const std::vector<std::string> tricky = {"a b", "$(touch pwned)", ";", "'\"", "*", ""};
  // printf repeats its format for each further argument, so every one comes back in its own
  // brackets and the empty string shows as "[]".
  std::vector<std::string> args = {"printf", "[%s]"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  testing::TempDir dir;
  SubprocessOptions options;
  options.cwd = dir.path().string();
  const auto result = subprocess_run(args, options);
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.output, "[a b][$(touch pwned)][;]['\"][*][]");
  // Had a shell expanded the second argument, touch would have created this file in the working
  // folder, which is why cwd is the TempDir.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(SubprocessRun, RunsInTheGivenWorkingFolder) {
  testing::TempDir dir;
  SubprocessOptions options;
  options.cwd = dir.path().string();
  const auto result = subprocess_run({"pwd", "-P"}, options);
  // pwd -P prints the path with links resolved, so the expected value is made canonical too; the
  // temporary folder may itself lie behind a link.
  EXPECT_EQ(result.output, std::filesystem::canonical(dir.path()).string() + "\n");

  options.cwd = (dir.path() / "missing").string();
  try {
    (void)subprocess_run({"pwd"}, options);
    ADD_FAILURE() << "started in a missing folder";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("does not exist"));
  }
}

TEST(SubprocessRun, DropsUndecodableBytes) {
  // printf turns the octal escapes into raw bytes: a valid é, two bytes that UTF-8 never uses, and
  // a three-byte character cut off at the end. Bad bytes vanish without a replacement mark.
  const auto result = subprocess_run({"printf", "caf\\303\\251 \\377\\376ok \\342\\202"});
  EXPECT_EQ(result.output, "caf\xc3\xa9 ok ");
}

TEST(SubprocessRun, MissingProgramIsToldApartFromFailure) {
  const auto missing = subprocess_run({"pagelark-no-such-tool-42", "x"});
  EXPECT_TRUE(missing.program_not_found);
  EXPECT_FALSE(missing.succeeded());

  const auto failing = subprocess_run({"false"});
  EXPECT_FALSE(failing.program_not_found);
  EXPECT_EQ(failing.returncode, 1);

  testing::TempDir dir;
  const auto not_executable = dir.write("tool.sh", "#!/bin/sh\necho hi\n");
  EXPECT_TRUE(subprocess_run({not_executable.string()}).program_not_found);
}

TEST(SubprocessRun, CheckTurnsFailuresIntoErrors) {
  SubprocessOptions check;
  check.check = true;
  EXPECT_EQ(subprocess_run({"true"}, check).returncode, 0);
  try {
    (void)subprocess_run({"sh", "-c", "echo broken; exit 2"}, check);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("returned non-zero exit status 2"));
    // The program's output travels in the trace, apart from the message that names the exit
    // status.
    EXPECT_THAT(failure.trace(), HasSubstr("broken"));
  }
  EXPECT_THROW((void)subprocess_run({"pagelark-no-such-tool-42"}, check), Failure);
  EXPECT_THROW((void)subprocess_run({}), Failure);
}

TEST(SubprocessRun, ChildGetsNoInputAndSignalsAreReported) {
  // cat would wait forever on an inherited terminal; it must see end of input at once.
  EXPECT_EQ(subprocess_run({"cat"}).output, "");
  // Death by a signal is reported as the negated signal number, and SIGTERM is 15.
  EXPECT_EQ(subprocess_run({"sh", "-c", "kill -TERM $$"}).returncode, -15);
}

TEST(SubprocessRun, LargeOutputDoesNotDeadlock) {
  // Far more than a pipe holds by default on Linux (64 KiB), so a parent that waited for the exit
  // before reading would block forever.
  const auto result = subprocess_run({"head", "-c", "1000000", "/dev/zero"});
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.output.size(), 1000000U);
}

TEST(SubprocessRun, WatchRunsWhileTheProgramRunsAndItsFailureEndsTheProgram) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "output captured" : "output not captured");
    testing::TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "pid";
    SubprocessOptions options;
    options.capture_output = capture;
    options.watch_interval = std::chrono::milliseconds(10);
    int calls = 0;
    options.watch = [&] {
      if (++calls == 3) throw std::runtime_error("too much written");
    };
    // exec replaces the shell with sleep, so the number written to the file is that of the process
    // that has to be killed.
    try {
      (void)subprocess_run({"sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 600"},
                           options);
      ADD_FAILURE() << "the watch's failure was not passed on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "too much written");
    }
    EXPECT_EQ(calls, 3);
    // The program is gone (killed and reaped), not left sleeping.
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    // The watch throws after a few short intervals, perhaps before the shell has written its
    // number. pid is then 0, and kill(0, 0) would address the test's own process group instead.
    if (pid > 0) {
      // Signal 0 only asks whether the process exists. A killed but unreaped child would still be
      // found, so ESRCH proves the reaping as well.
      EXPECT_EQ(::kill(pid, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
  // A watch that never fails leaves the result alone.
  SubprocessOptions quiet;
  quiet.watch = [] {};
  quiet.watch_interval = std::chrono::milliseconds(1);
  const auto result = subprocess_run({"sh", "-c", "sleep 0.05; echo done; exit 4"}, quiet);
  EXPECT_EQ(result.output, "done\n");
  EXPECT_EQ(result.returncode, 4);
}

TEST(FindProgram, LooksUpTheSearchPath) {
  EXPECT_TRUE(find_program("sh").has_value());
  EXPECT_FALSE(find_program("pagelark-no-such-tool-42").has_value());
  EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
}

}  // namespace
}  // namespace pagelark
