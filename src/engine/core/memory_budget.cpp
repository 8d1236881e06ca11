/*
 * Keeps count of bytes promised to pages; it allocates nothing itself. reserve() blocks until a
 * need fits under the total, and the Reservation it returns hands the bytes back through
 * give_back(), which wakes the waiters. One mutex guards the count. A Reservation keeps a plain
 * pointer, so its budget must outlive it.
 */
#include "core/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace {

// Four bytes a pixel at most (RGBA), and room for a working copy beside the decoded page.
constexpr std::uint64_t PAGE_BYTES_PER_PIXEL = 8;
// The fitted page and the encoder's buffers.
constexpr std::uint64_t SCREEN_BYTES_PER_PIXEL = 8;
constexpr std::uint64_t MIN_BUDGET = 1ULL << 30U;

}  // namespace

std::uint64_t total_physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_) {
  // The source is emptied so that the bytes are given back once, not twice.
  other.budget_ = nullptr;
  other.bytes_ = 0;
}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

void MemoryBudget::Reservation::release() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes, const std::string& what,
                                                const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  // Checked before waiting, since a need above the total would never fit however much is given
  // back.
  if (bytes > total_) {
    throw user_warning(what + " needs about " + megabytes(bytes) +
                       " MB of memory to convert, more than this computer can spare (" +
                       megabytes(total_) + " MB). Scale the image down and try again.");
  }
  // Waiting is bounded by the pages in flight; the stop flag is looked at now and then.
  while (held_ + bytes > total_) {
    if (stop != nullptr && stop->load()) return {};
    freed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  held_ += bytes;
  return {this, bytes};
}

std::uint64_t MemoryBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    // The min keeps the unsigned count from wrapping below zero.
    held_ -= std::min(held_, bytes);
  }
  // Waiters have different needs, so all are woken and each checks whether its own now fits.
  freed_.notify_all();
}

void MemoryBudget::set_total(std::uint64_t total) {
  {
    const std::lock_guard lock(mutex_);
    total_ = total;
  }
  freed_.notify_all();
}

MemoryBudget& MemoryBudget::pages() {
  // 8 GiB of memory gives a budget of 6 GiB. Where the size is unknown (0) or small, the floor of
  // 1 GiB applies.
  static MemoryBudget budget(std::max(total_physical_memory() / 4 * 3, MIN_BUDGET));
  return budget;
}

// A 4000 x 6000 page for a 1000 x 1500 screen needs 192,000,000 + 12,000,000 = 204,000,000 bytes.
// Sides are widened to 64 bits before multiplying, and a negative side counts as 0.
std::uint64_t page_memory_need(int width, int height, int screen_width, int screen_height) {
  const auto area = [](int w, int h) {
    return static_cast<std::uint64_t>(std::max(w, 0)) * static_cast<std::uint64_t>(std::max(h, 0));
  };
  return area(width, height) * PAGE_BYTES_PER_PIXEL +
         area(screen_width, screen_height) * SCREEN_BYTES_PER_PIXEL;
}

}  // namespace pagelark
