#pragma once
// Memory the page workers may hold at once.
//
// A page reserves what converting it can take (a small multiple of its decoded size) before it
// is decoded, and gives it back when it is done. Pages wait while others hold the budget, so a
// few huge scans are converted one after another instead of together; a page that could never
// fit is refused with a message instead of the machine running out of memory.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace pagelark {

// The machine's physical memory in bytes; 0 when the system does not tell.
[[nodiscard]] std::uint64_t total_physical_memory();

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Held bytes, given back when the object goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }
    void release();

   private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` are free and holds them. Fails with a user warning naming `what` when
  // `bytes` is more than the whole budget. Returns an empty reservation when `stop` is set while
  // waiting.
  [[nodiscard]] Reservation reserve(std::uint64_t bytes, const std::string& what,
                                    const std::atomic<bool>* stop = nullptr);

  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] std::uint64_t held() const;

  // The page workers' budget: three quarters of the machine's memory.
  static MemoryBudget& pages();
  // Changes the total (for tests); reservations already held stay.
  void set_total(std::uint64_t total);

 private:
  void give_back(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t total_;
  std::uint64_t held_ = 0;
};

// What converting a page of `width` x `height` pixels for a screen of `screen_width` x
// `screen_height` may hold at most: the decoded page with room for its working copies, and the
// fitted page (which may be larger when pages are enlarged).
[[nodiscard]] std::uint64_t page_memory_need(int width, int height, int screen_width,
                                             int screen_height);

}  // namespace pagelark
