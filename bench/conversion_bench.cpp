// Encoding one frame, and one whole conversion of a PNG picture.
//   build/bench/hamconv_bench

#include "conversion/conversion_run.h"
#include "conversion/ham_encoder.h"
#include "conversion/picture.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Smooth shapes with a little grain: closer to a photo than noise is.
QImage photoLikeImage(int width, int height) {
    std::mt19937 random(1);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const int grain = int(random() % 9) - 4;
            const int r = int(127 + 120 * std::sin(6 * u + 2 * v)) + grain;
            const int g = int(127 + 120 * std::sin(4 * v - 3 * u * v)) + grain;
            const int b = int(127 + 120 * std::cos(5 * u * u + 7 * v)) + grain;
            image.setPixel(x, y, qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    }
    return image;
}

ham::Frame frameOf(const QImage& image) {
    ham::Frame frame;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const QRgb p = image.pixel(x, y);
            frame.set(x, y, ham::colourValue(qRed(p), qGreen(p), qBlue(p)));
        }
    }
    return frame;
}

ham::Frame noiseFrame() {
    std::mt19937 random(2);
    ham::Frame frame;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            frame.set(x, y, random() & 0xFFFFFF);
        }
    }
    return frame;
}

// Encoding one frame, fast and with the plain loop over all 64 entries for
// every pixel that the fast one must match byte for byte.
void BM_EncodeFrame(benchmark::State& state, const ham::Frame& frame, ham::RowEncoding encoding) {
    if (ham::encodeHamFile(frame, {}, ham::RowEncoding::Fast) != ham::encodeHamFile(frame, {}, ham::RowEncoding::Plain)) {
        state.SkipWithError("the fast encoder's bytes differ from the plain encoder's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ham::encodeHamFile(frame, {}, encoding));
    }
    state.SetItemsProcessed(state.iterations() * ham::kFramePixels);
}

const ham::Frame& photoFrame() {
    static const ham::Frame frame = frameOf(photoLikeImage(ham::kFrameWidth, ham::kFrameHeight));
    return frame;
}
const ham::Frame& noisyFrame() {
    static const ham::Frame frame = noiseFrame();
    return frame;
}

BENCHMARK_CAPTURE(BM_EncodeFrame, Plain_Photo, photoFrame(), ham::RowEncoding::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeFrame, Fast_Photo, photoFrame(), ham::RowEncoding::Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeFrame, Plain_Noise, noisyFrame(), ham::RowEncoding::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeFrame, Fast_Noise, noisyFrame(), ham::RowEncoding::Fast)->Unit(benchmark::kMillisecond);

// Load, scale, encode and write a 1600 x 1200 PNG.
void BM_ConvertPng(benchmark::State& state) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    photoLikeImage(1600, 1200).save(picture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hamconv::convertPicture(picture));
    }
}
BENCHMARK(BM_ConvertPng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
