#include "core/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace pagelark {
namespace {

TEST(ThreadPool, RunsEveryTaskAndWaits) {
  std::atomic<int> done{0};
  ThreadPool pool(3);
  for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
  pool.wait();
  EXPECT_EQ(done, 50);
  EXPECT_FALSE(pool.cancelled());
}

TEST(ThreadPool, CancelDropsWaitingTasksAndRaisesTheFlag) {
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
