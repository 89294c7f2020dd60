#include "conversion/run/memory_budget.h"

#include <algorithm>

namespace hamconv {

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(bytes, 0);
    if (bytes > total_) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t turn = nextTurn_++;
    changed_.wait(lock, [&] { return serving_ == turn && held_ + bytes <= total_; });
    held_ += bytes;
    ++serving_;
    // The next in turn may fit too.
    changed_.notify_all();
    return Reservation(this, bytes);
}

std::int64_t MemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::int64_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(nextTurn_ - serving_);
}

void MemoryBudget::release(std::int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

}  // namespace hamconv
