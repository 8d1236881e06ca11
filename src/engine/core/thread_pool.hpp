#pragma once
// A small pool of worker threads with cancellation, and a way to run a batch of tasks on it whose
// results are handled one at a time by the thread that submitted them (the coordinator, the only
// writer of shared results).
//
// Threads cannot be killed safely, so cancelling drops the tasks still waiting and lets the
// running ones finish.
//
// The threads themselves outlive their pool: a pool borrows idle threads of the process (starting
// new ones only when none is idle) and hands them back when it is destroyed. A conversion's
// safety scan and its page stage, and the books converted one after another, then run on the
// same threads, and each thread's allocator keeps the memory its last pages used: freshly mapped
// memory is zeroed by the kernel on first touch, which costs more than the page it holds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

  [[nodiscard]] std::size_t size() const { return size_; }

  // Queues a job; ignored once the pool is cancelled.
  void submit(std::function<void()> job);
  // Drops every waiting job; running jobs run to their end.
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The flag running tasks poll between their steps, so a cancel also stops long tasks early.
  [[nodiscard]] const std::atomic<bool>& cancel_flag() const { return cancelled_; }

  // The number of workers to use for `tasks` tasks on this machine.
  [[nodiscard]] static std::size_t default_size(std::size_t tasks);
  // Returns once no job is waiting or running.
  void wait();

 private:
  void work();

  std::size_t size_ = 0;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable idle_;
  std::condition_variable released_;
  std::size_t running_ = 0;
  std::size_t serving_ = 0;  // borrowed threads still in work()
  bool shutting_down_ = false;
  std::atomic<bool> cancelled_{false};
};

// Runs every task on `pool` and calls on_done(result) on the calling thread for each finished
// task, one call at a time, in the order the tasks finish. When on_done returns false the tasks
// that have not started are dropped, and the results of tasks still running are discarded when
// they end. Returns once no task of the batch is running. A task that throws cancels the batch;
// the first exception is rethrown here after the running tasks have ended. Do not cancel the
// pool itself while a batch runs on it: dropped tasks would never report.
template <class R, class OnDone>
void run_tasks(ThreadPool& pool, std::vector<std::function<R()>> tasks, OnDone&& on_done) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<R> finished;
    std::size_t outstanding = 0;
    bool cancelled = false;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  state->outstanding = tasks.size();
  for (auto& task : tasks) {
    pool.submit([state, task = std::move(task)] {
      std::optional<R> result;
      std::exception_ptr error;
      bool skip = false;
      {
        std::lock_guard lock(state->mutex);
        skip = state->cancelled;
      }
      if (!skip) {
        try {
          result.emplace(task());
        } catch (...) {
          error = std::current_exception();
        }
      }
      std::lock_guard lock(state->mutex);
      if (error && !state->error) {
        state->error = error;
        state->cancelled = true;
      }
      if (result && !state->cancelled) state->finished.push_back(std::move(*result));
      --state->outstanding;
      state->changed.notify_all();
    });
  }
  std::unique_lock lock(state->mutex);
  while (true) {
    state->changed.wait(lock, [&] { return !state->finished.empty() || state->outstanding == 0; });
    if (state->finished.empty()) break;
    R result = std::move(state->finished.front());
    state->finished.pop_front();
    lock.unlock();
    const bool keep_going = on_done(std::move(result));
    lock.lock();
    if (!keep_going) {
      state->cancelled = true;
      state->finished.clear();
    }
  }
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace pagelark
