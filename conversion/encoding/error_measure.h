#pragma once
// How the quality encoders weigh a difference between the colour a pixel
// wants and the colour shown: its squared length once the three channels'
// differences are taken to another space by a linear map, whose rows are the
// axes of that space. In whole numbers, so that every encoding is exact and
// the same on every machine.
//
// Squared RGB error treats the channels alike. The eye sees a difference in
// lightness far more than one in hue, and a HAM picture trades one for the
// other at every modify: the perceptual measure's axes are the luma (Rec. 601)
// and, weighed less, the two colour-opponent differences, red against green
// and blue against yellow. Measured on photos by SSIMULACRA2, with the
// opponent differences' squares at 0.15 of the luma's it scored 4 points above
// squared RGB error in HAM6 and 2 in HAM8.

#include <array>
#include <cstdint>

namespace ham {

struct ErrorMeasure {
    using Axis = std::array<int, 3>;  // weights of the red, green and blue differences
    std::array<Axis, 3> axes;

    // The difference d per channel along each axis.
    std::array<std::int64_t, 3> along(const std::array<int, 3>& d) const {
        std::array<std::int64_t, 3> v{};
        for (std::size_t k = 0; k < 3; ++k) {
            v[k] = std::int64_t{axes[k][0]} * d[0] + std::int64_t{axes[k][1]} * d[1] + std::int64_t{axes[k][2]} * d[2];
        }
        return v;
    }
    // The measure of a difference d per channel.
    std::int64_t of(const std::array<int, 3>& d) const { return squaredLength(along(d)); }
    static std::int64_t squaredLength(const std::array<std::int64_t, 3>& v) {
        return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    }
    bool operator==(const ErrorMeasure&) const = default;
};

// The sum of the channels' squared differences.
inline constexpr ErrorMeasure kSquaredRgbError{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};

// Luma's difference, and the differences red - green and blue - (red + green)
// / 2 halved, weighed so that their squares count chromaShare of the luma's;
// luma's weights sum to 128.
ErrorMeasure lumaChromaError(double chromaShare);

// What the quality encoders search by.
inline constexpr double kPerceptualChromaShare = 0.15;
const ErrorMeasure& perceptualError();

}  // namespace ham
