#pragma once
// A small pool of worker threads with cancellation, and a helper that runs a list of tasks on it
// while one coordinator (the calling thread) takes the results one at a time.
//
// Threads cannot be killed safely, so cancelling drops the tasks still waiting and lets the
// running ones finish; their results are still handed to the coordinator.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pagelark {

class ThreadPool {
 public:
  // `threads` workers; 0 means one per processor.
  explicit ThreadPool(std::size_t threads = 0);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Cancels what is still waiting and joins every worker.
  ~ThreadPool();

  [[nodiscard]] std::size_t size() const { return workers_.size(); }

  // Queues a job; ignored once the pool is cancelled.
  void submit(std::function<void()> job);
  // Drops every waiting job; running jobs run to their end.
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(); }
  // Returns once no job is waiting or running.
  void wait();

 private:
  void work();

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool shutting_down_ = false;
  std::atomic<bool> cancelled_{false};
};

struct PoolOutcome {
  std::size_t finished = 0;  // results handed to the coordinator
  bool cancelled = false;    // the coordinator stopped the run before every task ran
};

// Runs `work` on every task on `pool` and hands each result to `on_result` on the calling
// thread, one at a time, in order of completion. When `on_result` returns false the pool is
// cancelled: waiting tasks are dropped, and the results of tasks already running are still
// handed over once they finish. `work` must not throw.
template <typename Task, typename Result>
PoolOutcome run_on_pool(ThreadPool& pool, const std::vector<Task>& tasks,
                        const std::function<Result(const Task&)>& work,
                        const std::function<bool(Result&)>& on_result) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Result> results;
  std::size_t outstanding = tasks.size();

  for (const Task& task : tasks) {
    pool.submit([&, task] {
      Result result = work(task);
      const std::lock_guard lock(mutex);
      results.push_back(std::move(result));
      arrived.notify_one();
    });
  }

  PoolOutcome outcome;
  std::unique_lock lock(mutex);
  while (outstanding > 0) {
    if (results.empty()) {
      // Once cancelled, only tasks already running will still report.
      if (pool.cancelled()) {
        lock.unlock();
        pool.wait();
        lock.lock();
        outstanding = results.size();
        if (outstanding == 0) break;
        continue;
      }
      // A cancel from elsewhere does not signal us: look again now and then.
      arrived.wait_for(lock, std::chrono::milliseconds(50), [&] { return !results.empty(); });
      continue;
    }
    Result result = std::move(results.front());
    results.pop_front();
    --outstanding;
    lock.unlock();
    ++outcome.finished;
    if (!on_result(result) && !pool.cancelled()) {
      pool.cancel();
      outcome.cancelled = true;
    }
    lock.lock();
  }
  lock.unlock();
  pool.wait();
  return outcome;
}

}  // namespace pagelark
