#include "core/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace pagelark {
namespace {

TEST(ThreadPool, EveryResultReachesTheCoordinatorThread) {
  ThreadPool pool(4);
  std::vector<int> tasks(200);
  std::iota(tasks.begin(), tasks.end(), 1);
  const auto coordinator = std::this_thread::get_id();
  long long sum = 0;
  int calls = 0;
  const auto outcome = run_on_pool<int, int>(
      pool, tasks, [](const int& n) { return n * 2; },
      [&](int& result) {
        EXPECT_EQ(std::this_thread::get_id(), coordinator);
        sum += result;
        ++calls;
        return true;
      });
  EXPECT_EQ(outcome.finished, 200U);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(calls, 200);
  EXPECT_EQ(sum, 200LL * 201);
}

TEST(ThreadPool, StoppingDropsWaitingTasksButHandsOverRunningOnes) {
  ThreadPool pool(1);
  std::vector<int> tasks(10);
  std::iota(tasks.begin(), tasks.end(), 0);
  std::atomic<int> handled{0};
  std::atomic<int> ran{0};
  // Task k waits until k results were handled, so the single worker cannot run far ahead of the
  // coordinator.
  const auto outcome = run_on_pool<int, int>(
      pool, tasks,
      [&](const int& k) {
        while (handled.load() < k) std::this_thread::yield();
        ++ran;
        return k;
      },
      [&](int&) { return ++handled != 3; });
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(pool.cancelled());
  EXPECT_EQ(static_cast<int>(outcome.finished), ran.load());
  EXPECT_GE(ran.load(), 3);
  EXPECT_LE(ran.load(), 5);
}

TEST(ThreadPool, NoTasksIsNoWork) {
  ThreadPool pool(2);
  const auto outcome = run_on_pool<int, int>(
      pool, {}, [](const int& n) { return n; }, [](int&) { return true; });
  EXPECT_EQ(outcome.finished, 0U);
  EXPECT_FALSE(outcome.cancelled);
}

}  // namespace
}  // namespace pagelark
