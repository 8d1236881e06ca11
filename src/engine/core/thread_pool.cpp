#include "core/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace pagelark {
namespace {

// A pool's work loop for one thread, and what the thread does once it is idle again.
struct Loop {
  std::function<void()> run;
  std::function<void()> leave;
};

// The process's idle threads, each waiting for a pool's work loop to run.
struct IdleThreads {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Loop> loops;  // waiting for an idle thread to take them
  std::size_t idle = 0;    // threads idle or about to be, each taking one loop
};

// Never destroyed: idle threads wait on it until the process ends. A child made by fork has none
// of the parent's threads (and the parent's set may have been locked): it starts a set of its own
// when it first needs one.
std::atomic<IdleThreads*> idle_threads{nullptr};

IdleThreads& idle_set() {
  static const bool forgotten_in_children = [] {
    return pthread_atfork(nullptr, nullptr, [] { idle_threads.store(nullptr); }) == 0;
  }();
  (void)forgotten_in_children;
  IdleThreads* set = idle_threads.load(std::memory_order_acquire);
  if (set == nullptr) {
    auto* fresh = new IdleThreads;
    if (idle_threads.compare_exchange_strong(set, fresh, std::memory_order_acq_rel)) {
      set = fresh;
    } else {
      delete fresh;
    }
  }
  return *set;
}

// Runs `loop` on an idle thread, or on a new one when every thread is busy. When the loop has
// run, the thread counts itself idle before it calls `leave`: a pool made right after the last
// one has let its threads go finds them.
void run_on_a_thread(Loop loop) {
  {
    IdleThreads& set = idle_set();
    const std::lock_guard lock(set.mutex);
    if (set.idle > set.loops.size()) {
      set.loops.push_back(std::move(loop));
      set.arrived.notify_one();
      return;
    }
  }
  std::thread([loop = std::move(loop)]() mutable {
    for (;;) {
      loop.run();
      IdleThreads& set = idle_set();
      {
        const std::lock_guard lock(set.mutex);
        ++set.idle;
      }
      loop.leave();
      loop = {};  // what the loop captured goes before the thread waits
      std::unique_lock lock(set.mutex);
      set.arrived.wait(lock, [&set] { return !set.loops.empty(); });
      --set.idle;
      loop = std::move(set.loops.front());
      set.loops.pop_front();
    }
  }).detach();
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  size_ = threads;
  serving_ = threads;
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      run_on_a_thread({[this] { work(); },
                       [this] {
                         const std::lock_guard lock(mutex_);
                         if (--serving_ == 0) released_.notify_all();
                       }});
    } catch (...) {
      // No thread to be had: the ones already serving are handed back before the failure leaves.
      std::unique_lock lock(mutex_);
      serving_ -= threads - i;
      shutting_down_ = true;
      job_ready_.notify_all();
      released_.wait(lock, [this] { return serving_ == 0; });
      throw;
    }
  }
}

ThreadPool::~ThreadPool() {
  cancel();
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  job_ready_.notify_all();
  // The threads are handed back once they are idle again; nothing of the pool is touched after.
  released_.wait(lock, [this] { return serving_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    if (cancelled_.load() || shutting_down_) return;
    queue_.push_back(std::move(job));
  }
  job_ready_.notify_one();
}

void ThreadPool::cancel() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    dropped.swap(queue_);
    if (running_ == 0) idle_.notify_all();
  }
  // The dropped jobs are destroyed outside the lock: their captures may be anything.
}

std::size_t ThreadPool::default_size(std::size_t tasks) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(tasks, 1, cores);
}

void ThreadPool::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job_ready_.wait(lock, [this] { return shutting_down_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    {
      const std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
  }
}

}  // namespace pagelark
