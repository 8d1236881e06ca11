#include "core/thread_pool.hpp"

#include <algorithm>
#include <exception>

namespace pagelark {

ThreadPool::ThreadPool(unsigned threads) {
  threads = std::max(threads, 1U);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  cancel();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (cancelled()) return;
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

void ThreadPool::cancel() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    dropped.swap(queue_);
    if (running_ == 0) idle_.notify_all();
  }
  // The dropped tasks are destroyed outside the lock: their captures may be large.
}

void ThreadPool::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

unsigned ThreadPool::default_size(std::size_t tasks) {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);
  return static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, cores));
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (...) {
      std::terminate();
    }
    task = nullptr;  // release the captures before reporting idle
    {
      const std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
  }
}

}  // namespace pagelark
