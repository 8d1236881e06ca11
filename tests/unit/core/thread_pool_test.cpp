// The worker pool: results handed back one at a time, cancellation, failures, and threads
// handed on from one pool to the next.
#include "core/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace pagelark {
namespace {

TEST(ThreadPool, EveryResultReachesTheCaller) {
  ThreadPool pool(3);
  std::vector<std::function<int()>> tasks;
  for (int i = 1; i <= 20; ++i) tasks.emplace_back([i] { return i; });
  const auto caller = std::this_thread::get_id();
  int sum = 0;
  int calls = 0;
  run_tasks<int>(pool, tasks, [&](int value) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    sum += value;
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(sum, 210);
}

TEST(ThreadPool, CancelDropsQueuedTasksOnly) {
  ThreadPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  pool.submit([opened, &started, &ran] {
    started.set_value();
    opened.wait();
    ++ran;
  });
  started.get_future().wait();  // the one worker is busy from here on
  for (int i = 0; i < 3; ++i) pool.submit([&ran] { ++ran; });
  pool.cancel();
  EXPECT_TRUE(pool.cancelled());
  pool.submit([&ran] { ++ran; });  // a cancelled pool takes no more work
  gate.set_value();
  pool.wait();
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, StoppingAfterAResultDeliversNoMore) {
  ThreadPool pool(2);
  std::vector<std::function<int()>> tasks(10, [] { return 1; });
  int calls = 0;
  run_tasks<int>(pool, tasks, [&](int) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
}

TEST(ThreadPool, ATaskFailureIsRethrownToTheCaller) {
  ThreadPool pool(2);
  std::vector<std::function<int()>> tasks = {
      [] { return 1; }, []() -> int { throw std::runtime_error("broken page"); }};
  EXPECT_THROW(run_tasks<int>(pool, tasks, [](int) { return true; }), std::runtime_error);
  // The pool is still usable afterwards.
  int calls = 0;
  run_tasks<int>(pool, std::vector<std::function<int()>>{[] { return 2; }}, [&](int) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 1);
}

TEST(ThreadPool, RunningTasksSeeTheCancelFlag) {
  std::atomic<int> started{0};
  std::atomic<bool> saw_flag{false};
  std::promise<void> running;
  ThreadPool pool(1);
  pool.submit([&] {
    ++started;
    running.set_value();
    // A running task finishes its step, then sees the flag.
    while (!pool.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_flag = true;
  });
  for (int i = 0; i < 10; ++i) pool.submit([&] { ++started; });
  running.get_future().wait();
  pool.cancel();
  pool.wait();
  EXPECT_TRUE(saw_flag);
  EXPECT_EQ(started, 1);
  pool.submit([&] { ++started; });  // ignored once cancelled
  pool.wait();
  EXPECT_EQ(started, 1);
}

// Runs one job on each of the pool's threads at the same time (each waits for all to start) and
// returns the threads they ran on, as the system numbers them.
std::set<pid_t> threads_of(ThreadPool& pool) {
  std::mutex mutex;
  std::condition_variable all_started;
  std::set<pid_t> ids;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ids.insert(gettid());
      all_started.notify_all();
      all_started.wait(lock, [&] { return ids.size() == pool.size(); });
    });
  }
  pool.wait();
  return ids;
}

std::set<pid_t> threads_in_process() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return ids;
}

TEST(ThreadPool, ThreadsPassFromOnePoolToTheNext) {
  {
    ThreadPool pool(2);
    (void)threads_of(pool);
  }
  const std::set<pid_t> before = threads_in_process();
  for (int round = 0; round < 5; ++round) {
    ThreadPool pool(2);
    for (const pid_t id : threads_of(pool)) {
      EXPECT_EQ(before.count(id), 1U) << "round " << round << ": a new thread " << id;
    }
  }
  EXPECT_EQ(threads_in_process(), before);
}

TEST(ThreadPool, PoolsAtTheSameTimeEachHaveTheirOwnThreads) {
  ThreadPool outer(2);
  const auto outer_threads = threads_of(outer);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  outer.submit([opened] { opened.wait(); });  // one of outer's threads stays busy meanwhile
  ThreadPool inner(2);
  const auto inner_threads = threads_of(inner);
  EXPECT_EQ(inner_threads.size(), 2U);
  for (const auto& id : inner_threads) EXPECT_EQ(outer_threads.count(id), 0U);
  gate.set_value();
  outer.wait();
}

TEST(ThreadPool, ACancelledPoolLeavesItsThreadsClean) {
  {
    ThreadPool pool(2);
    pool.submit([] {});
    pool.cancel();
  }
  ThreadPool next(2);
  EXPECT_FALSE(next.cancelled());
  std::atomic<int> ran{0};
  std::vector<std::function<int()>> tasks(8, [&ran] { return ++ran; });
  int results = 0;
  run_tasks<int>(next, tasks, [&](int) {
    ++results;
    return true;
  });
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(results, 8);
}

// A child made by fork has none of the parent's idle threads: its pools start their own.
TEST(ThreadPool, AForkedChildStartsThreadsOfItsOwn) {
  {
    ThreadPool pool(2);
    (void)threads_of(pool);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a pool waiting for the parent's threads would hang: fail instead
    std::atomic<int> ran{0};
    {
      ThreadPool pool(2);
      for (int i = 0; i < 4; ++i) pool.submit([&ran] { ++ran; });
      pool.wait();
    }
    _exit(ran.load() == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(ThreadPool, SizedByTasksAndCores) {
  EXPECT_EQ(ThreadPool::default_size(0), 1u);
  EXPECT_EQ(ThreadPool::default_size(1), 1u);
  EXPECT_LE(ThreadPool::default_size(1000), std::max(std::thread::hardware_concurrency(), 1U));
}

}  // namespace
}  // namespace pagelark
