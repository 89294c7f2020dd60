#include "conversion/encoding/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ham {
namespace {

double linearOf(double level) {
    return level <= 0.04045 ? level / 12.92 : std::pow((level + 0.055) / 1.055, 2.4);
}

double levelOf(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// One channel of the frame, in levels from 0 to 1.
using Plane = std::vector<float>;

// The plane blurred by 1 2 1 across and down (about a Gaussian of 0.85 pixels),
// the edges repeated.
Plane blurred(const Plane& plane, int width, int height) {
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x); };
    Plane across(plane.size()), both(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            across[at(x, y)] = (plane[at(std::max(x - 1, 0), y)] + 2 * plane[at(x, y)] +
                                plane[at(std::min(x + 1, width - 1), y)]) / 4;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            both[at(x, y)] = (across[at(x, std::max(y - 1, 0))] + 2 * across[at(x, y)] +
                              across[at(x, std::min(y + 1, height - 1))]) / 4;
        }
    }
    return both;
}

}  // namespace

Frame adjustedTone(const Frame& frame, const ToneAdjustments& tone) {
    if (tone.neutral()) {
        return frame;
    }
    std::array<double, 256> linear{};
    for (std::size_t v = 0; v < linear.size(); ++v) {
        linear[v] = linearOf(static_cast<double>(v) / 255);
    }
    const double light = std::exp2(tone.brightness);
    const bool inLinearLight = tone.brightness != 0 || tone.saturation != 1;

    const auto pixels = frame.pixels();
    std::array<Plane, 3> planes;
    for (Plane& plane : planes) {
        plane.resize(pixels.size());
    }
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        const std::array<int, 3> channel{redOf(pixels[p]), greenOf(pixels[p]), blueOf(pixels[p])};
        std::array<double, 3> v{};
        if (inLinearLight) {
            std::array<double, 3> l{};
            for (std::size_t c = 0; c < 3; ++c) {
                l[c] = linear[static_cast<std::size_t>(channel[c])] * light;
            }
            // Rec. 709 luminance, sRGB's primaries.
            const double grey = 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
            for (std::size_t c = 0; c < 3; ++c) {
                v[c] = levelOf(std::clamp(grey + tone.saturation * (l[c] - grey), 0.0, 1.0));
            }
        } else {
            for (std::size_t c = 0; c < 3; ++c) {
                v[c] = channel[c] / 255.0;
            }
        }
        for (std::size_t c = 0; c < 3; ++c) {
            double level = std::clamp(0.5 + tone.contrast * (v[c] - 0.5), 0.0, 1.0);
            if (tone.gamma != 1) {
                level = std::pow(level, 1 / tone.gamma);
            }
            planes[c][p] = static_cast<float>(level);
        }
    }
    if (tone.sharpen != 0) {
        for (Plane& plane : planes) {
            const Plane blur = blurred(plane, frame.width(), frame.height());
            for (std::size_t p = 0; p < plane.size(); ++p) {
                plane[p] += static_cast<float>(tone.sharpen) * (plane[p] - blur[p]);
            }
        }
    }
    Frame adjusted(frame.size());
    const auto out = [&](std::size_t c, std::size_t p) {
        return static_cast<int>(std::lround(std::clamp(planes[c][p], 0.0f, 1.0f) * 255));
    };
    for (int y = 0; y < frame.height(); ++y) {
        const auto source = frame.row(y);
        const auto row = adjusted.row(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * row.size() + x;
            row[x] = colourValue(out(0, p), out(1, p), out(2, p)) | (source[x] & 0xFF000000u);
        }
    }
    return adjusted;
}

}  // namespace ham
