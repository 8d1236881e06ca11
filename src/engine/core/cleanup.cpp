#include "core/cleanup.hpp"

#include <pthread.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace pagelark {

namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::filesystem::path> paths;
  std::set<pid_t> children;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: the stop thread may outlive main
  return *instance;
}

std::uint64_t register_path(const std::filesystem::path& path) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const std::uint64_t id = r.next_id++;
  r.paths.emplace(id, path);
  return id;
}

void unregister_path(std::uint64_t id) {
  if (id == 0) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.paths.erase(id);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

RemoveOnExit::RemoveOnExit(std::filesystem::path path)
    : id_(register_path(path)), path_(std::move(path)) {}

RemoveOnExit::RemoveOnExit(RemoveOnExit&& other) noexcept
    : id_(std::exchange(other.id_, 0)), path_(std::exchange(other.path_, {})) {}

RemoveOnExit& RemoveOnExit::operator=(RemoveOnExit&& other) noexcept {
  if (this != &other) {
    remove();
    id_ = std::exchange(other.id_, 0);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

RemoveOnExit::~RemoveOnExit() { remove(); }

void RemoveOnExit::release() {
  unregister_path(std::exchange(id_, 0));
  path_.clear();
}

void RemoveOnExit::remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  release();
}

ChildRegistration::ChildRegistration(pid_t pid) : pid_(pid) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.children.insert(pid_);
}

ChildRegistration::~ChildRegistration() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.children.erase(pid_);
}

void run_stop_cleanup() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  for (const pid_t child : r.children) ::kill(child, SIGTERM);
  // A child may still hold its output open for a moment; removing the name is enough.
  for (const auto& [id, path] : r.paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  r.paths.clear();
}

void install_stop_handler() {
  const sigset_t signals = stop_signals();
  // Blocked in this thread and every thread started from it, so that only the waiting thread
  // below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    if (sigwait(&signals, &received) != 0) return;
    run_stop_cleanup();
    // End as the signal would have ended us, so that shells and parents see why.
    ::signal(received, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, received);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(received);
  }).detach();
}

}  // namespace pagelark
