#include "conversion/reading/coded_colour.h"

#include "conversion/memory.h"
#include "conversion/reading/hdr_tone_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace hamconv {
namespace {

struct Chromaticities {
    double rx, ry, gx, gy, bx, by;
};
constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr Chromaticities kBt709{0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
constexpr Chromaticities kBt2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr Chromaticities kDisplayP3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

const Chromaticities& chromaticitiesOf(int primaries) {
    switch (primaries) {
    case 9: return kBt2020;
    case 12: return kDisplayP3;
    default: return kBt709;
    }
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return r;
}

// Linear RGB in these primaries (white D65) to CIE XYZ.
Matrix toXyz(const Chromaticities& c) {
    const auto column = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1 - x - y) / y}; };
    const auto r = column(c.rx, c.ry), g = column(c.gx, c.gy), b = column(c.bx, c.by);
    const Matrix primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    const auto w = column(kD65x, kD65y);
    const Matrix inv = inverse(primaries);
    std::array<double, 3> s{};
    for (int i = 0; i < 3; ++i) {
        s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    }
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = primaries[i][j] * s[j];
        }
    }
    return m;
}

// HLG (BT.2100): signal to scene light, 0 to 1.
double hlgToScene(double signal) {
    constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
    signal = std::clamp(signal, 0.0, 1.0);
    return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

// sRGB's encoding of linear light, 0 to 1.
double encodedSRgb(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

constexpr int kEncodeSteps = 1 << 16;

}  // namespace

QColorSpace colourSpaceOf(const CodedColour& colour) {
    QColorSpace::TransferFunction transfer = QColorSpace::TransferFunction::SRgb;
    float gamma = 0;
    switch (colour.transfer) {
    case 8: transfer = QColorSpace::TransferFunction::Linear; break;
    case 4:
        transfer = QColorSpace::TransferFunction::Gamma;
        gamma = 2.2f;
        break;
    case 5:
        transfer = QColorSpace::TransferFunction::Gamma;
        gamma = 2.8f;
        break;
    default: break;
    }
    switch (colour.primaries) {
    case 12: return QColorSpace(QColorSpace::Primaries::DciP3D65, transfer, gamma);
    case 9:
        return QColorSpace(QPointF(kD65x, kD65y), QPointF(kBt2020.rx, kBt2020.ry), QPointF(kBt2020.gx, kBt2020.gy),
                           QPointF(kBt2020.bx, kBt2020.by), transfer, gamma);
    default: return QColorSpace(QColorSpace::Primaries::SRgb, transfer, gamma);
    }
}

double sourcePeakNits(const CodedColour& colour) {
    if (colour.transfer == kTransferHlg) {
        return kHlgDisplayNits;
    }
    constexpr double kPqCeilingNits = 10000;
    const double declared = colour.declaredPeakNits;
    const bool believable = std::isfinite(declared) && declared > kReferenceWhiteNits && declared < kPqCeilingNits;
    return believable ? declared : kDefaultPqPeakNits;
}

void mapHdrToSRgb(QImage& image, const CodedColour& colour) {
    image = requireImage(std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA64
                                                                                   : QImage::Format_RGBX64));
    // Each 16-bit sample to linear light, reference white at 1.
    const bool pq = colour.transfer == kTransferPq;
    std::vector<float> linear(65536);
    for (int i = 0; i < 65536; ++i) {
        const double signal = i / 65535.0;
        linear[static_cast<std::size_t>(i)] =
            static_cast<float>(pq ? pqToNits(signal) / kReferenceWhiteNits : hlgToScene(signal));
    }
    const HighlightToneCurve toneCurve(sourcePeakNits(colour));
    const Matrix toSRgb = product(inverse(toXyz(kBt709)), toXyz(chromaticitiesOf(colour.primaries)));
    // Luminance in the source's own primaries: HLG's display light (BT.2100's OOTF with system gamma 1.2)
    // weighs the scene's by it, and the tone curve brings it down.
    const Matrix sourceToXyz = toXyz(chromaticitiesOf(colour.primaries));
    const float yr = static_cast<float>(sourceToXyz[1][0]), yg = static_cast<float>(sourceToXyz[1][1]),
                yb = static_cast<float>(sourceToXyz[1][2]);
    std::vector<std::uint16_t> encoded(kEncodeSteps + 1);
    for (int i = 0; i <= kEncodeSteps; ++i) {
        encoded[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(std::lround(encodedSRgb(double(i) / kEncodeSteps) * 65535));
    }
    float m[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = static_cast<float>(toSRgb[i][j]);
        }
    }
    const float hlgScale = static_cast<float>(kHlgDisplayNits / kReferenceWhiteNits);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgba64& pixel = line[x];
            float r = linear[pixel.red()], g = linear[pixel.green()], b = linear[pixel.blue()];
            if (!pq) {
                const float ys = std::max(0.0f, yr * r + yg * g + yb * b);
                const float gain = hlgScale * (ys > 0 ? std::pow(ys, 0.2f) : 0.0f);
                r *= gain, g *= gain, b *= gain;
            }
            // Luminance past white is brought down, the three channels alike: the chromaticity stays.
            if (const float luminance = yr * r + yg * g + yb * b; luminance > 1) {
                const float ratio = toneCurve(luminance) / luminance;
                r *= ratio, g *= ratio, b *= ratio;
            }
            float out[3] = {m[0][0] * r + m[0][1] * g + m[0][2] * b, m[1][0] * r + m[1][1] * g + m[1][2] * b,
                            m[2][0] * r + m[2][1] * g + m[2][2] * b};
            fitIntoSRgb(out);
            const auto encode = [&](float c) {
                return encoded[static_cast<std::size_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * kEncodeSteps))];
            };
            pixel.setRed(encode(out[0]));
            pixel.setGreen(encode(out[1]));
            pixel.setBlue(encode(out[2]));
        }
    }
    image.setColorSpace(QColorSpace::SRgb);
}

}  // namespace hamconv
