#pragma once
// Error diffusion: the share of each pixel's error (its target, with the error
// handed to it, minus the colour shown) that goes on to the pixel to the right
// and to the three below it, with Floyd-Steinberg's weights. Errors are carried
// in 16ths of a channel level, as whole numbers, so every encoding is exact and
// the same on every machine.

#include <algorithm>
#include <cmath>

namespace ham {

inline constexpr int kErrorScale = 16;  // an error of 1 level is carried as 16

// Each neighbour's weight in 256ths of the error; all 0 at level 0.
struct Diffusion {
    int right = 0, belowLeft = 0, below = 0, belowRight = 0;

    // level: 0 (none) to 1 (all the error is handed on); outside that range it is brought into it.
    static Diffusion atLevel(double level) {
        const double l = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
        const auto weight = [&](int sixteenths) { return static_cast<int>(std::lround(l * sixteenths * 16)); };
        return {weight(7), weight(3), weight(5), weight(1)};
    }
    bool none() const { return right == 0 && belowLeft == 0 && below == 0 && belowRight == 0; }
};

// weight / 256 of an error, rounded to the nearest, halves away from zero.
inline int shareOf(int error, int weight) {
    const int product = error * weight;
    return product >= 0 ? (product + 128) >> 8 : -((-product + 128) >> 8);
}

}  // namespace ham
