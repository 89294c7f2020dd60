#pragma once
// PBM, PGM and PPM, read by Qt's plugin as they are.

#include <cstdint>
#include <span>

namespace hamconv {

// Qt's reader takes any of P1 to P6 whichever of the three extensions names it.
inline bool startsAsPnm(std::span<const std::uint8_t> start) {
    return start.size() >= 2 && start[0] == 'P' && start[1] >= '1' && start[1] <= '6';
}

}  // namespace hamconv
