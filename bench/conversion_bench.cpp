// Encoding one frame, and whole conversions stage by stage.
//   build/bench/hamconv_bench

#include "conversion/run/conversion_run.h"
#include "conversion/encoding/amiga_disk.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/ham_encoder.h"
#include "conversion/measuring/ssimulacra2.h"
#include "conversion/reading/picture.h"

#include <QCoreApplication>
#include <QImage>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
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

// SSIMULACRA2 of a pair of frames, whole and with the original's half done
// beforehand, as an encoder comparing its candidates has it. The changed frame
// is the photo with grain added, so that every map has work to do.
void BM_Ssimulacra2(benchmark::State& state, int width, int height, bool originalReady) {
    const ham::Frame photo = frameOf(photoLikeImage(ham::kFrameWidth, ham::kFrameHeight));
    ham::Frame original(ham::FrameSize{width, height}), changed(ham::FrameSize{width, height});
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const ham::ColourValue v = photo.at(x * ham::kFrameWidth / width, y * ham::kFrameHeight / height);
            original.set(x, y, v);
            const int grain = int(random() % 17) - 8;
            changed.set(x, y, ham::colourValue(std::clamp(ham::redOf(v) + grain, 0, 255),
                                               std::clamp(ham::greenOf(v) - grain, 0, 255), ham::blueOf(v)));
        }
    }
    const ham::Ssimulacra2Original ready(original);
    for (auto _ : state) {
        benchmark::DoNotOptimize(originalReady ? ready.scoreOf(changed) : ham::ssimulacra2(original, changed));
    }
}
BENCHMARK_CAPTURE(BM_Ssimulacra2, Pair_320x256, 320, 256, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ssimulacra2, Pair_448x1120, 448, 1120, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ssimulacra2, OriginalReady_320x256, 320, 256, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ssimulacra2, OriginalReady_448x1120, 448, 1120, true)->Unit(benchmark::kMillisecond);

// A picture of the given size and format, made once per run.
QString samplePicture(int width, int height, const char* format) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo-%1x%2.%3").arg(width).arg(height).arg(format));
    if (!QFile::exists(path)) {
        photoLikeImage(width, height).save(path, format, 90);
    }
    return path;
}

// One whole conversion, with the time of each stage in milliseconds.
void BM_ConversionStages(benchmark::State& state, int width, int height, const char* format) {
    const QString picture = samplePicture(width, height, format);
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double decode = 0, scale = 0, encode = 0, write = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        hamconv::Picture::Decoded decoded = hamconv::Picture::decode(picture);
        const auto t1 = Clock::now();
        const hamconv::Picture loaded(std::move(decoded));
        const auto t2 = Clock::now();
        const auto bytes = ham::encodeHamFile(loaded.frame());
        const auto t3 = Clock::now();
        hamconv::saveFile(*bytes, hamconv::hamPathFor(picture));
        const auto t4 = Clock::now();
        decode += ms(t1 - t0), scale += ms(t2 - t1), encode += ms(t3 - t2), write += ms(t4 - t3);
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["decode_ms"] = benchmark::Counter(decode, average);
    state.counters["scale_ms"] = benchmark::Counter(scale, average);
    state.counters["encode_ms"] = benchmark::Counter(encode, average);
    state.counters["write_ms"] = benchmark::Counter(write, average);
    state.counters["encode_write_share"] = (encode + write) / (decode + scale + encode + write);
}
BENCHMARK_CAPTURE(BM_ConversionStages, Png_1600x1200, 1600, 1200, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConversionStages, Jpeg_4000x3000, 4000, 3000, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConversionStages, Jpeg_6000x4000, 6000, 4000, "jpg")->Unit(benchmark::kMillisecond);

// Bringing a decoded picture to the frame, by each fit: a crop scales only the
// part it keeps, without copying it out first; a pad scales to a smaller size.
// The Amiga disk of 10 HAM6 pictures of 320 x 256, sliced or not, from their ILBM bytes
// (random codes: nothing packs, the most to read).
void BM_AmigaDisk(benchmark::State& state, bool sliced) {
    std::mt19937 random(5);
    std::vector<std::vector<std::uint8_t>> files;
    for (int i = 0; i < 10; ++i) {
        ham::Encoding e;
        e.model = ham::kHam6Model;
        e.size = {320, 256};
        e.codes.resize(e.size.pixels());
        for (ham::CodeByte& code : e.codes) {
            code = static_cast<ham::CodeByte>(random() % 64);
        }
        if (sliced) {
            e.linePalettes.assign(256, e.palette);
            for (std::size_t y = 1; y < 256; ++y) {
                e.linePalettes[y] = e.linePalettes[y - 1];
                for (std::size_t k = 0; k < 14; ++k) {
                    e.linePalettes[y][k] = ham::kHam6Model.paletteColour(int(random() % 256), int(y), int(k * 17));
                }
            }
        }
        files.push_back(ham::ilbmFileOf(e));
    }
    const std::vector<std::span<const std::uint8_t>> ilbms(files.begin(), files.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ham::amigaDiskOf(ilbms, 0));
    }
}
BENCHMARK_CAPTURE(BM_AmigaDisk, TenHam6, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AmigaDisk, TenHam6Sliced, true)->Unit(benchmark::kMillisecond);

void BM_Fit(benchmark::State& state, hamconv::Fit fit) {
    const QImage decoded = photoLikeImage(4000, 3000).convertToFormat(QImage::Format_RGB32);
    for (auto _ : state) {
        const hamconv::Picture picture(hamconv::Picture::Decoded{decoded, false, {}}, fit);
        benchmark::DoNotOptimize(picture.viewImage().constBits());
    }
}
BENCHMARK_CAPTURE(BM_Fit, Stretch_4000x3000, hamconv::Fit::Stretch)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fit, Crop_4000x3000, hamconv::Fit::Crop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fit, Pad_4000x3000, hamconv::Fit::Pad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
