#pragma once
// Memory shared by the pictures of a batch: each reserves what its conversion
// may need before decoding, and waits its turn until that much is free.
// Plain C++, safe to use from any number of threads.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace hamconv {

class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held memory, given back when the reservation ends.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Reservation& operator=(Reservation&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Reservation() { release(); }
        std::int64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release() {
            if (budget_ != nullptr) {
                budget_->release(bytes_);
                budget_ = nullptr;
            }
        }
        MemoryBudget* budget_;
        std::int64_t bytes_;
    };

    // Waits until the bytes fit beside what is held, in the order asked, and
    // holds them. Nothing (at once) for more than the whole budget, which no
    // amount of waiting would give.
    std::optional<Reservation> reserve(std::int64_t bytes);

    std::int64_t total() const { return total_; }
    std::int64_t held() const;
    // How many are waiting for their turn or for room.
    std::int64_t waiting() const;

private:
    void release(std::int64_t bytes);

    const std::int64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t held_ = 0;
    // Turns are served in order, so that a large picture is not passed over for ever by small ones.
    std::uint64_t nextTurn_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace hamconv
