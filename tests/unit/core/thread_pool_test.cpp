// The worker pool: results handed back one at a time, cancellation, failures.
#include "core/thread_pool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <atomic>
#include <future>
#include <stdexcept>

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

TEST(ThreadPool, SizedByTasksAndCores) {
  EXPECT_EQ(ThreadPool::default_size(0), 1u);
  EXPECT_EQ(ThreadPool::default_size(1), 1u);
  EXPECT_LE(ThreadPool::default_size(1000), std::max(std::thread::hardware_concurrency(), 1U));
}

}  // namespace
}  // namespace pagelark
