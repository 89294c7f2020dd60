#include "conversion/measuring/ssimulacra2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace ham {
namespace {

constexpr int kScales = 6;
constexpr int kSmallestSide = 8;  // no smaller scale is made from one with a side below this
constexpr float kC2 = 0.0009f;    // SSIM's stabiliser for the variances

// Three planes of floats of one size, row by row.
struct Planes {
    int width = 0, height = 0;
    std::array<std::vector<float>, 3> plane;

    Planes() = default;
    Planes(int w, int h) { resize(w, h); }
    // Keeps the memory it had: the planes of smaller scales and later pictures fit in it.
    void resize(int w, int h) {
        width = w;
        height = h;
        for (auto& p : plane) {
            p.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        }
    }
    std::size_t size() const { return plane[0].size(); }
};

// sRGB levels to linear light, 0 to 1.
void toLinear(const Frame& frame, Planes& result) {
    static const std::array<float, 256> linear = [] {
        std::array<float, 256> table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double v = static_cast<double>(i) / 255.0;
            table[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return table;
    }();
    result.resize(frame.width(), frame.height());
    const auto pixels = frame.pixels();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        result.plane[0][i] = linear[static_cast<std::size_t>(redOf(pixels[i]))];
        result.plane[1][i] = linear[static_cast<std::size_t>(greenOf(pixels[i]))];
        result.plane[2][i] = linear[static_cast<std::size_t>(blueOf(pixels[i]))];
    }
}

// Each 2 x 2 block averaged, in linear light; an odd last row or column
// repeats itself. In place: each average is written where nothing is left to read.
void halve(Planes& planes) {
    const int width = planes.width, height = planes.height;
    const int halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    for (std::size_t c = 0; c < 3; ++c) {
        float* data = planes.plane[c].data();
        for (int y = 0; y < halfHeight; ++y) {
            const float* top = data + static_cast<std::ptrdiff_t>(2 * y) * width;
            const float* bottom = data + static_cast<std::ptrdiff_t>(std::min(2 * y + 1, height - 1)) * width;
            for (int x = 0; x < halfWidth; ++x) {
                const int left = 2 * x, right = std::min(2 * x + 1, width - 1);
                data[static_cast<std::ptrdiff_t>(y) * halfWidth + x] =
                    (top[left] + top[right] + bottom[left] + bottom[right]) * 0.25f;
            }
        }
    }
    planes.resize(halfWidth, halfHeight);
}

// A cube root good to float precision: a first guess from the exponent's bits,
// then two of Newton's steps. Several times quicker than std::cbrt, and the
// measure takes six of them a pixel.
inline float cubeRoot(float v) {
    if (v <= 0.0f) {
        return 0.0f;
    }
    float r = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) / 3 + 709921077u);
    r = r - (r * r * r - v) / (3.0f * r * r);
    r = r - (r * r * r - v) / (3.0f * r * r);
    return r;
}

// Linear sRGB to XYB (JPEG XL's opsin absorbance, a cube root, and the
// opponent channels), then moved and scaled to about 0 to 1 with B less Y, as
// the measure's SSIM needs differences no larger than 1.
void toXyb(const Planes& linear, Planes& out) {
    constexpr float kBias = 0.0037930732552754493f;
    constexpr float kM[3][3] = {{0.30f, 1.0f - 0.078f - 0.30f, 0.078f},
                                {0.23f, 1.0f - 0.078f - 0.23f, 0.078f},
                                {0.24342268924547819f, 0.20476744424496821f,
                                 1.0f - 0.24342268924547819f - 0.20476744424496821f}};
    const float biasRoot = std::cbrt(kBias);
    out.resize(linear.width, linear.height);
    for (std::size_t i = 0; i < linear.size(); ++i) {
        const float r = linear.plane[0][i], g = linear.plane[1][i], b = linear.plane[2][i];
        float cone[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const float mixed = std::max(0.0f, kM[k][0] * r + kM[k][1] * g + kM[k][2] * b + kBias);
            cone[k] = cubeRoot(mixed) - biasRoot;
        }
        const float x = 0.5f * (cone[0] - cone[1]);
        const float y = 0.5f * (cone[0] + cone[1]);
        out.plane[0][i] = x * 14.0f + 0.42f;
        out.plane[1][i] = y + 0.01f;
        out.plane[2][i] = (cone[2] - y) + 0.55f;
    }
}

// The Gaussian blur of sigma 1.5 the measure is defined with: Charalampidis's
// recursive filter (2016), a sum of three truncated cosines, each a
// second-order recursion over the input a radius to each side; zero past the
// edges. Its cost does not depend on sigma.
class RecursiveGaussian {
public:
    explicit RecursiveGaussian(double sigma) {
        const double radius = std::round(3.2795 * sigma + 0.2546);
        const double step = std::numbers::pi / (2.0 * radius);
        const double omega[3] = {step, 3.0 * step, 5.0 * step};
        double p[3], r[3], rho[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const double sign = k == 1 ? -1.0 : 1.0;
            p[k] = sign / std::tan(0.5 * omega[k]);
            r[k] = sign * p[k] * p[k] / std::sin(omega[k]);
            rho[k] = std::exp(-0.5 * sigma * sigma * omega[k] * omega[k]) / radius;
        }
        const double d13 = p[0] * r[1] - r[0] * p[1];
        const double zeta15 = (p[1] * r[2] - r[1] * p[2]) / d13;
        const double zeta35 = (p[2] * r[0] - r[2] * p[0]) / d13;
        // The cosines' weights beta solve A beta = gamma: unit sum, the
        // Gaussian's variance, and its spectrum matched at the highest cosine.
        const double a[3][3] = {{p[0], p[1], p[2]}, {r[0], r[1], r[2]}, {zeta15, zeta35, 1.0}};
        const double gamma[3] = {1.0, radius * radius - sigma * sigma,
                                 zeta15 * rho[0] + zeta35 * rho[1] + rho[2]};
        const double beta[3] = {solved(a, gamma, 0), solved(a, gamma, 1), solved(a, gamma, 2)};
        radius_ = static_cast<int>(radius);
        for (std::size_t k = 0; k < 3; ++k) {
            n2_[k] = static_cast<float>(-beta[k] * std::cos(omega[k] * (radius + 1.0)));
            d1_[k] = static_cast<float>(-2.0 * std::cos(omega[k]));
        }
    }

    // in blurred into out (width x height, row by row); temp holds as much.
    void blur(const float* in, float* out, int width, int height, std::vector<float>& temp) const {
        temp.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            alongRow(in + static_cast<std::ptrdiff_t>(y) * width, temp.data() + static_cast<std::ptrdiff_t>(y) * width,
                     width);
        }
        downColumns(temp.data(), out, width, height);
    }

private:
    // Cramer's rule for unknown i of a 3 x 3 system.
    static double solved(const double (&a)[3][3], const double (&b)[3], int i) {
        const auto det = [](const double (&m)[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        double replaced[3][3];
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                replaced[row][col] = col == i ? b[row] : a[row][col];
            }
        }
        return det(replaced) / det(a);
    }

    void alongRow(const float* in, float* out, int width) const {
        float previous[3] = {0, 0, 0}, beforeThat[3] = {0, 0, 0};
        for (int n = 1 - radius_; n < width; ++n) {
            const int left = n - radius_ - 1, right = n + radius_ - 1;
            const float sum = (left >= 0 ? in[left] : 0.0f) + (right < width ? in[right] : 0.0f);
            float total = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const float next = n2_[k] * sum - d1_[k] * previous[k] - beforeThat[k];
                beforeThat[k] = previous[k];
                previous[k] = next;
                total += next;
            }
            if (n >= 0) {
                out[n] = total;
            }
        }
    }

    // The same recursion down every column at once, a row at a time.
    void downColumns(const float* in, float* out, int width, int height) const {
        const auto w = static_cast<std::size_t>(width);
        std::vector<float> state(6 * w, 0.0f);  // previous and the one before, per cosine and column
        std::vector<float> sum(w);
        for (int n = 1 - radius_; n < height; ++n) {
            const int top = n - radius_ - 1, bottom = n + radius_ - 1;
            for (std::size_t x = 0; x < w; ++x) {
                sum[x] = (top >= 0 ? in[static_cast<std::size_t>(top) * w + x] : 0.0f) +
                         (bottom < height ? in[static_cast<std::size_t>(bottom) * w + x] : 0.0f);
            }
            float* row = n >= 0 ? out + static_cast<std::size_t>(n) * w : nullptr;
            for (std::size_t k = 0; k < 3; ++k) {
                float* previous = state.data() + 2 * k * w;
                float* beforeThat = previous + w;
                const float n2 = n2_[k], d1 = d1_[k];
                for (std::size_t x = 0; x < w; ++x) {
                    const float next = n2 * sum[x] - d1 * previous[x] - beforeThat[x];
                    beforeThat[x] = previous[x];
                    previous[x] = next;
                }
            }
            if (row) {
                for (std::size_t x = 0; x < w; ++x) {
                    row[x] = state[x] + state[2 * w + x] + state[4 * w + x];
                }
            }
        }
    }

    int radius_ = 0;
    float n2_[3] = {}, d1_[3] = {};
};

const RecursiveGaussian& gaussian() {
    static const RecursiveGaussian g(1.5);
    return g;
}

// One plane blurred, and the product of two planes blurred; temp and product are room to work in.
void blur(const std::vector<float>& in, std::vector<float>& out, int width, int height, std::vector<float>& temp) {
    out.resize(in.size());
    gaussian().blur(in.data(), out.data(), width, height, temp);
}
void blurProduct(const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out, int width,
                 int height, std::vector<float>& product, std::vector<float>& temp) {
    product.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        product[i] = a[i] * b[i];
    }
    blur(product, out, width, height, temp);
}

double fourthPower(double v) {
    v *= v;
    return v * v;
}

// One scale's 18 figures per channel order: for each channel, the SSIM
// error's mean and 4-norm, then the artifacts' and the lost detail's.
struct ScaleFigures {
    std::array<double, 6> ssim{};   // channel c: [2c] mean, [2c + 1] 4-norm
    std::array<double, 12> edge{};  // channel c: [4c] artifact mean, [4c + 1] its 4-norm, [4c + 2] detail lost, [4c + 3]
};

// The published weights of the 108 figures: for each channel, scale and norm
// in turn, the SSIM error's, the artifacts' and the lost detail's.
constexpr double kWeights[108] = {
    0.0, 0.0007376606707406586, 0.0, 0.0, 0.0007793481682867309, 0.0, 0.0, 0.0004371155730107379, 0.0,
    1.1041726426657346, 0.00066284834129271, 0.00015231632783718752, 0.0, 0.0016406437456599754, 0.0,
    1.8422455520539298, 11.441172603757666, 0.0, 0.0007989109436015163, 0.000176816438078653, 0.0,
    1.8787594979546387, 10.94906990605142, 0.0, 0.0007289346991508072, 0.9677937080626833, 0.0,
    0.00014003424285435884, 0.9981766977854967, 0.00031949755934435053, 0.0004550992113792063, 0.0, 0.0,
    0.0013648766163243398, 0.0, 0.0, 0.0, 0.0, 0.0, 7.466890328078848, 0.0, 17.445833984131262,
    0.0006235601634041466, 0.0, 0.0, 6.683678146179332, 0.00037724407979611296, 1.027889937768264,
    225.20515300849274, 0.0, 0.0, 19.213238186143016, 0.0011401524586618361, 0.001237755635509985,
    176.39317598450694, 0.0, 0.0, 24.43300999870476, 0.28520802612117757, 0.0004485436923833408, 0.0, 0.0,
    0.0, 34.77906344483772, 44.835625328877896, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
    0.0008680556573291698, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0005313191874358747, 0.0, 0.00016533814161379112, 0.0,
    0.0, 0.0, 0.0, 0.0, 0.0004179171803251336, 0.0017290828234722833, 0.0, 0.0020827005846636437, 0.0, 0.0,
    8.826982764996862, 23.19243343998926, 0.0, 95.1080498811086, 0.9863978034400682, 0.9834382792465353,
    0.0012286405048278493, 171.2667255897307, 0.9807858872435379, 0.0, 0.0, 0.0, 0.0005130064588990679, 0.0,
    0.00010854057858411537};

double scoreFrom(const std::vector<ScaleFigures>& scales) {
    double sum = 0;
    std::size_t i = 0;
    // As the reference does, a picture with fewer scales takes the weights in turn from the first.
    for (std::size_t c = 0; c < 3; ++c) {
        for (const ScaleFigures& scale : scales) {
            for (std::size_t n = 0; n < 2; ++n) {
                sum += kWeights[i++] * std::abs(scale.ssim[c * 2 + n]);
                sum += kWeights[i++] * std::abs(scale.edge[c * 4 + n]);
                sum += kWeights[i++] * std::abs(scale.edge[c * 4 + n + 2]);
            }
        }
    }
    double s = sum * 0.9562382616834844;
    s = 2.326765642916932 * s - 0.020884521182843837 * s * s + 6.248496625763138e-05 * s * s * s;
    return s > 0 ? 100.0 - 10.0 * std::pow(s, 0.6276336467831387) : 100.0;
}

}  // namespace

// The original at one scale: its XYB planes, their blur and their squares' blur.
struct Ssimulacra2Original::Scale {
    Planes xyb, mean, squaresMean;
};

Ssimulacra2Original::Ssimulacra2Original(const Frame& original) : size_(original.size()) {
    std::vector<float> temp, product;
    Planes linear;
    toLinear(original, linear);
    // As the reference does, a scale is compared when the one above it was large enough.
    for (int s = 0; s < kScales && linear.width >= kSmallestSide && linear.height >= kSmallestSide; ++s) {
        if (s > 0) {
            halve(linear);
        }
        Scale scale;
        toXyb(linear, scale.xyb);
        scale.mean.resize(linear.width, linear.height);
        scale.squaresMean.resize(linear.width, linear.height);
        for (std::size_t c = 0; c < 3; ++c) {
            blur(scale.xyb.plane[c], scale.mean.plane[c], linear.width, linear.height, temp);
            blurProduct(scale.xyb.plane[c], scale.xyb.plane[c], scale.squaresMean.plane[c], linear.width,
                        linear.height, product, temp);
        }
        scales_.push_back(std::move(scale));
    }
}

Ssimulacra2Original::~Ssimulacra2Original() = default;
Ssimulacra2Original::Ssimulacra2Original(Ssimulacra2Original&&) noexcept = default;
Ssimulacra2Original& Ssimulacra2Original::operator=(Ssimulacra2Original&&) noexcept = default;

double Ssimulacra2Original::scoreOf(const Frame& changed) const {
    if (changed.size() != size_) {
        throw std::invalid_argument("SSIMULACRA2 compares pictures of one size");
    }
    // Room to work in, kept by each thread between calls: fresh pages for every
    // picture would cost more than the measure itself. Frames are measured up
    // to a megapixel (kPerceptualMeasuresLimit), so a thread keeps at most 44 MB.
    thread_local struct {
        Planes linear, xyb;
        std::vector<float> mean, squaresMean, crossMean, product, temp;
    } work;
    std::vector<ScaleFigures> figures;
    toLinear(changed, work.linear);
    for (std::size_t s = 0; s < scales_.size(); ++s) {
        if (s > 0) {
            halve(work.linear);
        }
        const Scale& one = scales_[s];
        const int width = work.linear.width, height = work.linear.height;
        toXyb(work.linear, work.xyb);

        ScaleFigures scale;
        const double perPixel = 1.0 / static_cast<double>(work.xyb.size());
        for (std::size_t c = 0; c < 3; ++c) {
            const std::vector<float>& xyb = work.xyb.plane[c];
            blur(xyb, work.mean, width, height, work.temp);
            blurProduct(xyb, xyb, work.squaresMean, width, height, work.product, work.temp);
            blurProduct(one.xyb.plane[c], xyb, work.crossMean, width, height, work.product, work.temp);
            const float* mean1 = one.mean.plane[c].data();
            const float* squares1 = one.squaresMean.plane[c].data();
            const float* xyb1 = one.xyb.plane[c].data();
            double ssimSums[2] = {0, 0}, edgeSums[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < xyb.size(); ++i) {
                const float mu1 = mean1[i], mu2 = work.mean[i];
                // SSIM without its luminance term's denominator: XYB is already
                // perceptually spaced, so dark errors need no extra weight.
                const float numM = 1.0f - (mu1 - mu2) * (mu1 - mu2);
                const float numS = 2 * (work.crossMean[i] - mu1 * mu2) + kC2;
                const float denS = (squares1[i] - mu1 * mu1) + (work.squaresMean[i] - mu2 * mu2) + kC2;
                const double d = std::max(1.0 - static_cast<double>(numM * numS / denS), 0.0);
                ssimSums[0] += d;
                ssimSums[1] += fourthPower(d);
                // Above 0: an edge the original has not (ringing, banding,
                // blocks); below: one the changed picture lost (blur, smear).
                const double ratio =
                    (1.0 + std::abs(xyb[i] - mu2)) / (1.0 + std::abs(xyb1[i] - mu1)) - 1.0;
                const double artifact = std::max(ratio, 0.0), lost = std::max(-ratio, 0.0);
                edgeSums[0] += artifact;
                edgeSums[1] += fourthPower(artifact);
                edgeSums[2] += lost;
                edgeSums[3] += fourthPower(lost);
            }
            scale.ssim[2 * c] = perPixel * ssimSums[0];
            scale.ssim[2 * c + 1] = std::sqrt(std::sqrt(perPixel * ssimSums[1]));
            scale.edge[4 * c] = perPixel * edgeSums[0];
            scale.edge[4 * c + 1] = std::sqrt(std::sqrt(perPixel * edgeSums[1]));
            scale.edge[4 * c + 2] = perPixel * edgeSums[2];
            scale.edge[4 * c + 3] = std::sqrt(std::sqrt(perPixel * edgeSums[3]));
        }
        figures.push_back(scale);
    }
    return scoreFrom(figures);
}

double ssimulacra2(const Frame& original, const Frame& changed) {
    return Ssimulacra2Original(original).scoreOf(changed);
}

}  // namespace ham
