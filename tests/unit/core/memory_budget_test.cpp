/*
 * Checks a budget that lends out shares of a fixed amount of memory. reserve() blocks until the
 * share fits, and release() or the end of the reservation gives it back; held() shows the total on
 * loan. A request above the whole budget fails at once, and a stop flag ends a wait empty-handed.
 */
#include "core/memory_budget.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.hpp"

namespace pagelark {
namespace {

TEST(MemoryBudget, PagesTakeTurnsAndGiveBackWhatTheyHeld) {
  MemoryBudget budget(100);
  auto first = budget.reserve(60, "A page");
  EXPECT_EQ(budget.held(), 60U);
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    const auto held = budget.reserve(60, "Another page");
    second_holds = true;
  });
  // The second page cannot start while the first holds its share...
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_holds);
  // ...and starts once it is given back.
  first.release();
  second.join();
  EXPECT_TRUE(second_holds);
  EXPECT_EQ(budget.held(), 0U);

  // Moving a reservation moves what it holds; it is given back once.
  {
    auto a = budget.reserve(30, "A page");
    MemoryBudget::Reservation b = std::move(a);
    // The 30 now belong to b, so this release must change nothing; b returns them when the block
    // ends.
    a.release();
    EXPECT_EQ(budget.held(), 30U);
  }
  EXPECT_EQ(budget.held(), 0U);
}

TEST(MemoryBudget, APageThatCouldNeverFitIsRefusedAndAStopEndsTheWait) {
  MemoryBudget budget(100ULL << 20U);
  try {
    (void)budget.reserve(300ULL << 20U, "This page");
    ADD_FAILURE() << "not refused";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::UserWarning);
    EXPECT_THAT(f.what(), ::testing::StartsWith("This page needs about 300 MB of memory"));
    EXPECT_THAT(f.what(), ::testing::HasSubstr("(100 MB)"));
  }
  EXPECT_EQ(budget.held(), 0U);

  const auto holding = budget.reserve(80ULL << 20U, "A page");
  std::atomic<bool> stop{false};
  std::thread waiting([&] {
    const auto nothing = budget.reserve(50ULL << 20U, "Another page", &stop);
    EXPECT_EQ(budget.held(), 80ULL << 20U) << "a stopped wait holds nothing";
  });
  // The flag may be set before or after the thread begins to wait. reserve() has to notice it
  // either way, because 80 of the 100 MB stay held and join() would otherwise hang.
  stop = true;
  waiting.join();
}

}  // namespace
}  // namespace pagelark
