#include "conversion/reading/hdr_tone_map.h"

#include "conversion/reading/coded_colour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hamconv {
namespace {

constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;
constexpr double kPqCeiling = 10000;

constexpr int kCurveSteps = 4096;

// Oklab from linear sRGB and back (Björn Ottosson's matrices).
constexpr float kToLms[3][3] = {{0.4122214708f, 0.5363325363f, 0.0514459929f},
                                {0.2119034982f, 0.6806995451f, 0.1073969566f},
                                {0.0883024619f, 0.2817188376f, 0.6299787005f}};
constexpr float kLmsToLab[3][3] = {{0.2104542553f, 0.7936177850f, -0.0040720468f},
                                   {1.9779984951f, -2.4285922050f, 0.4505937099f},
                                   {0.0259040371f, 0.7827717662f, -0.8086757660f}};
constexpr float kLabToLms[3][3] = {{1, 0.3963377774f, 0.2158037573f},
                                   {1, -0.1055613458f, -0.0638541728f},
                                   {1, -0.0894841775f, -1.2914855480f}};
constexpr float kLmsToRgb[3][3] = {{4.0767416621f, -3.3077115913f, 0.2309699292f},
                                   {-1.2684380046f, 2.6097574011f, -0.3413193965f},
                                   {-0.0041960863f, -0.7034186147f, 1.7076147010f}};

std::array<float, 3> times(const float (&m)[3][3], const std::array<float, 3>& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// A cube root good to a few parts in a million, at a fraction of std::cbrt's cost: a first guess from
// the float's bits (its exponent divided by three), then two Newton steps.
float cubeRoot(float x) {
    const float magnitude = std::abs(x);
    if (!(magnitude > 1e-30f)) {
        return 0;
    }
    float root = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) / 3 + 709921077u);
    for (int step = 0; step < 2; ++step) {
        root -= (root * root * root - magnitude) / (3 * root * root);
    }
    return std::copysign(root, x);
}

std::array<float, 3> oklabOf(const std::array<float, 3>& rgb) {
    std::array<float, 3> lms = times(kToLms, rgb);
    for (float& c : lms) {
        c = cubeRoot(c);
    }
    return times(kLmsToLab, lms);
}

// The grey the gamut mapping heads for: mid lightness, where sRGB's gamut is widest for most hues.
constexpr float kAnchorLightness = 0.5f;
// Excess below which a colour is clipped: half an 8-bit step.
constexpr float kClipTolerance = 1.0f / 512;
// Clipping that moves a colour by less than a just noticeable difference in Oklab is kept: near a
// primary, where sRGB's edge is a sharp corner, the way to the grey would go far to mend a small
// excess. From there to twice as far the two are blended, so that no edge shows between them.
constexpr float kJustNoticed = 0.02f;

}  // namespace

double pqToNits(double signal) {
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kPqM2);
    return kPqCeiling * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}

double nitsToPq(double nits) {
    const double y = std::pow(std::clamp(nits / kPqCeiling, 0.0, 1.0), kPqM1);
    return std::pow((kPqC1 + kPqC2 * y) / (1 + kPqC3 * y), kPqM2);
}

namespace {

// The luminance, reference white at 1, that BT.2390's EETF brings a source's peak to when its knee is at white.
double kneeAtWhiteTargetPeak(double sourcePq) {
    // The EETF's knee is 1.5 times the target's peak less a half, both relative to the source's peak.
    const double kneePq = nitsToPq(kReferenceWhiteNits) / sourcePq;
    return pqToNits((kneePq + 0.5) / 1.5 * sourcePq) / kReferenceWhiteNits;
}

}  // namespace

HighlightToneCurve::HighlightToneCurve(double sourcePeakNits)
    : sourcePq_(nitsToPq(sourcePeakNits)),
      kneePq_(nitsToPq(kReferenceWhiteNits) / sourcePq_),
      targetPq_((kneePq_ + 0.5) / 1.5),
      sourcePeak_(static_cast<float>(sourcePeakNits / kReferenceWhiteNits)),
      targetPeak_(static_cast<float>(kneeAtWhiteTargetPeak(nitsToPq(kDefaultPqPeakNits)))),
      table_(kCurveSteps + 1) {
    // The curve's own headroom grows with the source's peak; scaled to one headroom for all, a level
    // is brought down the more, the brighter the peak it is graded against.
    const double headroom = kneeAtWhiteTargetPeak(sourcePq_) - 1;
    const double toCommonHeadroom = (targetPeak_ - 1) / headroom;
    for (int i = 0; i <= kCurveSteps; ++i) {
        const double level = exact(1 + (sourcePeak_ - 1) * static_cast<double>(i) / kCurveSteps);
        table_[static_cast<std::size_t>(i)] = static_cast<float>(1 + (level - 1) * toCommonHeadroom);
    }
}

double HighlightToneCurve::exact(double luminance) const {
    const double e = std::min(nitsToPq(luminance * kReferenceWhiteNits) / sourcePq_, 1.0);
    if (e <= kneePq_) {
        return luminance;
    }
    const double t = (e - kneePq_) / (1 - kneePq_), t2 = t * t, t3 = t2 * t;
    const double mapped =
        (2 * t3 - 3 * t2 + 1) * kneePq_ + (t3 - 2 * t2 + t) * (1 - kneePq_) + (-2 * t3 + 3 * t2) * targetPq_;
    return pqToNits(mapped * sourcePq_) / kReferenceWhiteNits;
}

float HighlightToneCurve::operator()(float luminance) const {
    if (luminance <= 1) {
        return luminance;
    }
    if (luminance >= sourcePeak_) {
        return targetPeak_;
    }
    // The curve is smooth: a table read between its steps costs far less than four powers a pixel.
    const float at = (luminance - 1) / (sourcePeak_ - 1) * kCurveSteps;
    const int step = std::min(static_cast<int>(at), kCurveSteps - 1);
    const auto i = static_cast<std::size_t>(step);
    return table_[i] + (table_[i + 1] - table_[i]) * (at - static_cast<float>(step));
}

void fitIntoSRgb(float (&rgb)[3]) {
    const auto [low, high] = std::minmax({rgb[0], rgb[1], rgb[2]});
    if (low >= -kClipTolerance && high <= 1 + kClipTolerance) {
        for (float& c : rgb) {
            c = std::clamp(c, 0.0f, 1.0f);
        }
        return;
    }
    const std::array<float, 3> clipped{std::clamp(rgb[0], 0.0f, 1.0f), std::clamp(rgb[1], 0.0f, 1.0f),
                                       std::clamp(rgb[2], 0.0f, 1.0f)};
    const auto [lightness, a, b] = oklabOf({rgb[0], rgb[1], rgb[2]});
    const std::array<float, 3> clippedLab = oklabOf(clipped);
    const float clipMove = std::hypot(clippedLab[0] - lightness, clippedLab[1] - a, clippedLab[2] - b);
    if (clipMove <= kJustNoticed) {
        std::copy(clipped.begin(), clipped.end(), rgb);
        return;
    }
    // Along the line, at a share s of the way from the anchor grey to the colour, each cone's root is
    // anchor + s * slope, so each channel is a cubic in s: its coefficients once, then a bisection.
    const std::array<float, 3> slope = times(kLabToLms, {lightness - kAnchorLightness, a, b});
    const float g = kAnchorLightness;
    float cubic[3][4] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float m = kLmsToRgb[i][j], k = slope[static_cast<std::size_t>(j)];
            cubic[i][0] += m * g * g * g;
            cubic[i][1] += m * 3 * g * g * k;
            cubic[i][2] += m * 3 * g * k * k;
            cubic[i][3] += m * k * k * k;
        }
    }
    const auto channel = [&](int i, float s) { return cubic[i][0] + s * (cubic[i][1] + s * (cubic[i][2] + s * cubic[i][3])); };
    float inside = 0, outside = 1;
    // Twelve halvings: a 4096th of the way, finer than the frame's 8 bits.
    for (int step = 0; step < 12; ++step) {
        const float share = (inside + outside) / 2;
        const float r = channel(0, share), gr = channel(1, share), bl = channel(2, share);
        const bool fits = std::min({r, gr, bl}) >= 0 && std::max({r, gr, bl}) <= 1;
        (fits ? inside : outside) = share;
    }
    const float clipWeight = std::max(0.0f, 2 - clipMove / kJustNoticed);
    for (int i = 0; i < 3; ++i) {
        const float projected = std::clamp(channel(i, inside), 0.0f, 1.0f);
        rgb[i] = projected + (clipped[static_cast<std::size_t>(i)] - projected) * clipWeight;
    }
}

}  // namespace hamconv
