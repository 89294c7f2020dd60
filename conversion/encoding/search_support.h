#pragma once
// Small helpers shared by the palette fitting and the beam search.

#include "conversion/encoding/frame.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

namespace ham::detail {

inline int threadCount(int requested) {
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(i) for i in [0, count) on up to `threads` threads, each taking the next i in turn.
template <typename Work>
void forEachIndex(int count, int threads, const Work& work) {
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::jthread> helpers;
    for (int t = 1; t < std::min(threads, count); ++t) {
        helpers.emplace_back(worker);
    }
    worker();
}

struct Rgb {
    int c[3];
    bool operator==(const Rgb&) const = default;
};
inline Rgb rgbOf(ColourValue v) { return {{redOf(v), greenOf(v), blueOf(v)}}; }

inline int squared(int d) { return d * d; }
inline int squaredDistance(const Rgb& a, const Rgb& b) {
    return squared(a.c[0] - b.c[0]) + squared(a.c[1] - b.c[1]) + squared(a.c[2] - b.c[2]);
}

}  // namespace ham::detail
