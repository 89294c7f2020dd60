#pragma once
// Big-endian integers as IFF files store them, written to and read from bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ham {

// The low `bytes` bytes of value, most significant first.
inline void putBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
}

// The `count` bytes at `at`, most significant first; the caller has checked they are there.
inline std::uint32_t bigAt(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int b = 0; b < count; ++b) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(b)];
    }
    return value;
}

}  // namespace ham
