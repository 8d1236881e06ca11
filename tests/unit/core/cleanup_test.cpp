/*
 * Checks that temporary files and folders disappear on normal scope exit and when a stop signal
 * arrives. Scope exit is tested in-process with the two guard types. The signal case needs a
 * forked child, which the parent stops and then inspects from outside.
 */
#include "core/cleanup.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "core/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace pagelark {
namespace {

namespace fs = std::filesystem;

// Whether process `pid` still runs (a zombie no longer does).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter stands two places after the last ")". In "42 (sh) S" that bracket is at index
  // 6 and the state at 8. Searching from the end copes with names that contain brackets.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls `condition` for up to 20 seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

TEST(Cleanup, TempFoldersGoWithTheirOwnerOnEveryPath) {
  testing::TempDir dir;
  fs::path kept;
  {
    TempFolder folder = make_temp_folder("TAV-", dir.path());
    kept = folder.path();
    std::ofstream(kept / "page.jpg") << "copy of a user's page";
    // Both objects end with this block, so the emptied one must not delete the folder while the
    // new owner still needs it.
    TempFolder moved = std::move(folder);
    EXPECT_TRUE(fs::exists(kept / "page.jpg")) << "a move keeps the folder";
  }
  EXPECT_FALSE(fs::exists(kept)) << "a failed conversion unwinds past its folders";

  const fs::path partial = dir.path() / ".book.part";
  {
    RemoveOnExit guard(partial);
    std::ofstream(partial) << "half a book";
  }
  EXPECT_FALSE(fs::exists(partial));
  {
    RemoveOnExit guard(partial);
    std::ofstream(partial) << "a whole book";
    guard.release();
  }
  EXPECT_TRUE(fs::exists(partial));
}

TEST(Cleanup, AStopSignalEndsOurToolsAndRemovesOurFiles) {
  testing::TempDir dir;
  const fs::path partial = dir.path() / ".book.cbz.part";
  const fs::path pid_file = dir.path() / "tool.pid";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into gtest, or it would run the remaining tests a second time.
  if (child == 0) {
    install_stop_handler();
    RemoveOnExit guard(partial);
    std::ofstream(partial) << "half a book";
    // An outside tool that runs until it is ended.
    (void)subprocess_run({"/bin/sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 60"});
    ::_exit(3);  // the tool ended by itself: the stop never came
  }
  // The shell writes its own process id and then becomes sleep through exec, which keeps the id,
  // so this number names the running tool.
  pid_t tool = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> tool) && tool > 0;
  }));
  // The tool starts after the handler, guard and partial file are in place, so its id proves they
  // are ready.
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(eventually([&] { return !running(tool); })) << "the tool was left running";
  if (running(tool)) ::kill(tool, SIGKILL);
}

}  // namespace
}  // namespace pagelark
