#include "conversion/encoding/error_measure.h"

#include <cmath>

namespace ham {

ErrorMeasure lumaChromaError(double chromaShare) {
    constexpr double kScale = 128;
    constexpr std::array<std::array<double, 3>, 3> kAxes{{{0.299, 0.587, 0.114},   // luma
                                                           {0.5, -0.5, 0.0},        // red against green
                                                           {-0.25, -0.25, 0.5}}};   // blue against yellow
    const double weights[3] = {1.0, std::sqrt(chromaShare), std::sqrt(chromaShare)};
    ErrorMeasure measure{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            measure.axes[k][c] = static_cast<int>(std::lround(kScale * weights[k] * kAxes[k][c]));
        }
    }
    return measure;
}

const ErrorMeasure& perceptualError() {
    static const ErrorMeasure measure = lumaChromaError(kPerceptualChromaShare);
    return measure;
}

}  // namespace ham
