#include "conversion/measuring/picture_measures.h"

#include "conversion/encoding/quality_encoder.h"
#include "conversion/measuring/butteraugli.h"
#include "conversion/measuring/ssimulacra2.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace ham {
namespace {

constexpr int kBlurRadius = 3;  // 3 sigma

std::array<float, 2 * kBlurRadius + 1> gaussianWeights() {
    std::array<float, 2 * kBlurRadius + 1> weights{};
    double sum = 0;
    for (int i = -kBlurRadius; i <= kBlurRadius; ++i) {
        sum += std::exp(-0.5 * i * i);
    }
    for (int i = -kBlurRadius; i <= kBlurRadius; ++i) {
        weights[static_cast<std::size_t>(i + kBlurRadius)] = static_cast<float>(std::exp(-0.5 * i * i) / sum);
    }
    return weights;
}

// Each channel of the frame blurred, as planes of floats: rows, then columns.
std::array<std::vector<float>, 3> blurred(const Frame& frame) {
    const auto weights = gaussianWeights();
    const int width = frame.width(), height = frame.height();
    std::array<std::vector<float>, 3> across, result;
    for (std::size_t c = 0; c < 3; ++c) {
        across[c].resize(frame.size().pixels());
        result[c].resize(frame.size().pixels());
    }
    for (int y = 0; y < height; ++y) {
        const auto row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            float sum[3] = {0, 0, 0};
            for (int i = -kBlurRadius; i <= kBlurRadius; ++i) {
                const ColourValue v = row[static_cast<std::size_t>(std::clamp(x + i, 0, width - 1))];
                const float w = weights[static_cast<std::size_t>(i + kBlurRadius)];
                sum[0] += w * static_cast<float>(redOf(v));
                sum[1] += w * static_cast<float>(greenOf(v));
                sum[2] += w * static_cast<float>(blueOf(v));
            }
            for (std::size_t c = 0; c < 3; ++c) {
                across[c][static_cast<std::size_t>(y * width + x)] = sum[c];
            }
        }
    }
    for (std::size_t c = 0; c < 3; ++c) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float sum = 0;
                for (int i = -kBlurRadius; i <= kBlurRadius; ++i) {
                    const int from = std::clamp(y + i, 0, height - 1);
                    sum += weights[static_cast<std::size_t>(i + kBlurRadius)] *
                           across[c][static_cast<std::size_t>(from * width + x)];
                }
                result[c][static_cast<std::size_t>(y * width + x)] = sum;
            }
        }
    }
    return result;
}

double linearOf(int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

Lab labOf(ColourValue colour) {
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) {
            table[static_cast<std::size_t>(i)] = linearOf(i);
        }
        return table;
    }();
    const double r = linear[static_cast<std::size_t>(redOf(colour))];
    const double g = linear[static_cast<std::size_t>(greenOf(colour))];
    const double b = linear[static_cast<std::size_t>(blueOf(colour))];
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) {
        constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
        return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
    };
    const double fx = f(x), fy = f(y), fz = f(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

namespace {

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// Sharma, Wu and Dalal's formulation of CIEDE2000.
double ciede2000(const Lab& one, const Lab& two) {
    const double c1 = std::hypot(one.a, one.b), c2 = std::hypot(two.a, two.b);
    const double meanC = (c1 + c2) / 2;
    const double meanC7 = std::pow(meanC, 7);
    const double g = 0.5 * (1 - std::sqrt(meanC7 / (meanC7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * one.a, a2 = (1 + g) * two.a;
    const double cp1 = std::hypot(a1, one.b), cp2 = std::hypot(a2, two.b);
    const auto hue = [](double b, double a) {
        if (a == 0 && b == 0) {
            return 0.0;
        }
        const double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(one.b, a1), h2 = hue(two.b, a2);

    const double dL = two.l - one.l;
    const double dC = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) {
            dh -= 360;
        } else if (dh < -180) {
            dh += 360;
        }
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));

    const double meanL = (one.l + two.l) / 2;
    const double meanCp = (cp1 + cp2) / 2;
    double meanH = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::abs(h1 - h2) <= 180) {
            meanH /= 2;
        } else {
            meanH = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
        }
    }
    const double t = 1 - 0.17 * std::cos(radians(meanH - 30)) + 0.24 * std::cos(radians(2 * meanH)) +
                     0.32 * std::cos(radians(3 * meanH + 6)) - 0.20 * std::cos(radians(4 * meanH - 63));
    const double dTheta = 30 * std::exp(-std::pow((meanH - 275) / 25, 2));
    const double meanCp7 = std::pow(meanCp, 7);
    const double rc = 2 * std::sqrt(meanCp7 / (meanCp7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(meanL - 50, 2) / std::sqrt(20 + std::pow(meanL - 50, 2));
    const double sc = 1 + 0.045 * meanCp;
    const double sh = 1 + 0.015 * meanCp * t;
    const double rt = -std::sin(radians(2 * dTheta)) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dC / sc) * (dH / sh));
}

double psnrAtDistance(const Frame& a, const Frame& b) {
    const auto blurredA = blurred(a), blurredB = blurred(b);
    double sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t p = 0; p < a.size().pixels(); ++p) {
            const double d = static_cast<double>(blurredA[c][p]) - static_cast<double>(blurredB[c][p]);
            sum += d * d;
        }
    }
    const double meanSquare = sum / (3.0 * static_cast<double>(a.size().pixels()));
    return 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

double ciede2000(ColourValue a, ColourValue b) { return ciede2000(labOf(a), labOf(b)); }

double meanCiede2000(const Frame& a, const Frame& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto rowA = a.row(y), rowB = b.row(y);
        for (std::size_t x = 0; x < rowA.size(); ++x) {
            // Equal colours differ by nothing; photos shown by HAM have many.
            if ((rowA[x] & 0xFFFFFF) != (rowB[x] & 0xFFFFFF)) {
                sum += ciede2000(rowA[x], rowB[x]);
            }
        }
    }
    return sum / static_cast<double>(a.size().pixels());
}

std::int64_t perceptualMeasuresBytes(FrameSize size) {
    if (size.pixels() > kPerceptualMeasuresLimit) {
        return 0;
    }
    // SSIMULACRA2 is measured first, in less; its work was counted in butteraugli's figures.
    return butteraugliPeakBytes(size);
}

PictureMeasures measuresBetween(const Frame& source, const Frame& shown, std::vector<float>* butteraugliMap) {
    PictureMeasures measures{psnrOf(squaredErrorBetween(source, shown), source.size().pixels()),
                             psnrAtDistance(source, shown), meanCiede2000(source, shown), {}, {}};
    if (butteraugliMap) {
        butteraugliMap->clear();
    }
    if (source.size().pixels() <= kPerceptualMeasuresLimit) {
        measures.ssimulacra2 = ssimulacra2(source, shown);
        Butteraugli seen = butteraugli(source, shown);
        measures.butteraugli = seen.distance;
        if (butteraugliMap) {
            *butteraugliMap = std::move(seen.map);
        }
    }
    return measures;
}

}  // namespace ham
