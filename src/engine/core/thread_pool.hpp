#pragma once
// A small fixed pool of worker threads for the page stages.
//
// Tasks must not throw: a task that does anyway is treated as a bug and ends the program, since
// a half-run page stage cannot be told apart from a finished one. cancel() drops every task not
// yet started and raises the flag running tasks poll between their steps, so that no task runs
// on for longer than the step it is in.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pagelark {

class ThreadPool {
 public:
  // `threads` workers (at least one).
  explicit ThreadPool(unsigned threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Cancels what is left and joins the workers.
  ~ThreadPool();

  // Queues a task; ignored once the pool is cancelled.
  void submit(std::function<void()> task);
  // Drops the waiting tasks and tells the running ones to stop. Safe from any thread.
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The flag running tasks poll.
  [[nodiscard]] const std::atomic<bool>& cancel_flag() const { return cancelled_; }
  // Blocks until no task is waiting or running.
  void wait();

  // The number of workers to use for `tasks` tasks on this machine.
  [[nodiscard]] static unsigned default_size(std::size_t tasks);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::atomic<bool> cancelled_{false};
  std::vector<std::thread> workers_;
};

}  // namespace pagelark
