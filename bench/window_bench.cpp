// A conversion through the window (label and event processing every row)
// beside the same conversion without it, on the same picture, headless; and
// how long the window goes without handling events while it converts.
//   QT_QPA_PLATFORM=offscreen build/bench/hamconv_window_bench

#include "conversion/run/conversion_run.h"
#include "ui/application.h"
#include "ui/unit1.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

QString samplePicture() {
    static QTemporaryDir dir;
    static const QString path = [] {
        std::mt19937 random(3);
        QImage image(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int grain = int(random() % 16);
                image.setPixel(x, y, qRgb((x / 7 + grain) % 256, (y / 5 + grain) % 256, ((x + y) / 11) % 256));
            }
        }
        const QString p = dir.filePath(QStringLiteral("photo.png"));
        image.save(p);
        return p;
    }();
    return path;
}

void BM_ConvertWithoutWindow(benchmark::State& state) {
    const QString picture = samplePicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hamconv::convertPicture(picture));
    }
}
BENCHMARK(BM_ConvertWithoutWindow)->Unit(benchmark::kMillisecond);

void BM_ConvertThroughWindow(benchmark::State& state) {
    const QString picture = samplePicture();
    hamconv::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        form.convert(picture);
    }
    if (form.Label1->text() != QStringLiteral("1119")) {
        state.SkipWithError("the window's run did not reach the last row");
    }
}
BENCHMARK(BM_ConvertThroughWindow)->Unit(benchmark::kMillisecond);

// The longest the window leaves its events unhandled while it converts a large
// photograph, most of whose time goes to decoding it. The decoding runs beside
// the event loop, so the longest pause should be a small part of the whole time.
void BM_LongestPauseConvertingLargePicture(benchmark::State& state) {
    static QTemporaryDir dir;
    static const QString picture = [] {
        std::mt19937 random(4);
        QImage image(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int grain = int(random() % 16);
                image.setPixel(x, y, qRgb((x / 7 + grain) % 256, (y / 5 + grain) % 256, ((x + y) / 11) % 256));
            }
        }
        const QString p = dir.filePath(QStringLiteral("large.png"));
        image.save(p);
        return p;
    }();
    hamconv::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    tick.start(5);
    for (auto _ : state) {
        sinceTick.start();
        form.convert(picture);
    }
    state.counters["longest_pause_ms"] = benchmark::Counter(double(longest));
    if (form.Label1->text() != QStringLiteral("1119")) {
        state.SkipWithError("the window's run did not reach the last row");
    }
}
BENCHMARK(BM_LongestPauseConvertingLargePicture)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    hamconv::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
