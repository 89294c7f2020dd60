#include "conversion/run/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace hamconv {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, ReservationsHoldTheirBytesUntilTheyEnd) {
    MemoryBudget budget(100);
    {
        std::optional<MemoryBudget::Reservation> a = budget.reserve(60);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->bytes(), 60);
        std::optional<MemoryBudget::Reservation> b = budget.reserve(40);
        ASSERT_TRUE(b);
        EXPECT_EQ(budget.held(), 100);

        // Moved, a reservation is given back once, by its last owner.
        MemoryBudget::Reservation moved = std::move(*a);
        a.reset();
        EXPECT_EQ(budget.held(), 100);
        moved = std::move(*b);  // gives back the 60 it held, takes over the 40
        EXPECT_EQ(budget.held(), 40);
    }
    EXPECT_EQ(budget.held(), 0);
}

TEST(MemoryBudget, MoreThanTheWholeBudgetIsRefusedAtOnceEvenWhileOthersHoldSome) {
    MemoryBudget budget(100);
    const auto held = budget.reserve(30);
    EXPECT_FALSE(budget.reserve(101));
    EXPECT_EQ(budget.held(), 30);
    // Nothing and less than nothing are free.
    EXPECT_TRUE(budget.reserve(0));
    const auto negative = budget.reserve(-5);
    ASSERT_TRUE(negative);
    EXPECT_EQ(budget.held(), 30);
}

// A thread that asks for bytes and says when it has them.
class Asker {
public:
    Asker(MemoryBudget& budget, std::int64_t bytes)
        : thread_([this, &budget, bytes] {
              reservation_ = budget.reserve(bytes);
              granted_ = true;
          }) {}
    ~Asker() { join(); }
    bool granted() const { return granted_; }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void giveBack() {
        join();
        reservation_.reset();
    }

private:
    std::optional<MemoryBudget::Reservation> reservation_;
    std::atomic<bool> granted_{false};
    std::thread thread_;
};

void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(MemoryBudget, AReservationThatDoesNotFitWaitsForRoomInsteadOfFailing) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Reservation> first = budget.reserve(60);
    Asker second(budget, 50);
    waitUntil([&] { return budget.waiting() == 1 || second.granted(); });
    EXPECT_FALSE(second.granted());
    first.reset();
    second.join();
    EXPECT_TRUE(second.granted());
    EXPECT_EQ(budget.held(), 50);
}

TEST(MemoryBudget, TurnsAreServedInOrderSoThatALargeOneIsNotPassedOver) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Reservation> first = budget.reserve(60);
    Asker large(budget, 50);
    waitUntil([&] { return budget.waiting() == 1 || large.granted(); });
    Asker small(budget, 10);  // would fit now, but comes after
    waitUntil([&] { return budget.waiting() == 2 || small.granted(); });
    EXPECT_FALSE(large.granted());
    EXPECT_FALSE(small.granted());
    first.reset();
    large.join();
    small.join();
    EXPECT_TRUE(large.granted());
    EXPECT_TRUE(small.granted());
    EXPECT_EQ(budget.held(), 60);
    large.giveBack();
    small.giveBack();
    EXPECT_EQ(budget.held(), 0);
}

}  // namespace
}  // namespace hamconv
