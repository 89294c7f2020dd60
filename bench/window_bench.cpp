// A conversion through the window (label and event processing every row)
// beside the same conversion without it, on the same picture, headless; how
// long the window goes without handling events while it converts, how soon
// the view repaints after a key then, how soon the button is free once the
// file is written, how soon Escape stops a run, and how long the view takes
// to repaint a flip.
//   QT_QPA_PLATFORM=offscreen build/bench/hamconv_window_bench

#include "conversion/run/conversion_run.h"
#include "ui/application.h"
#include "ui/unit1.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTest>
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

// Twenty pictures one after another, by the library alone and as a run of the window.
QStringList twentyPictures() {
    static QTemporaryDir dir;
    static const QStringList paths = [] {
        QStringList made;
        for (int i = 0; i < 20; ++i) {
            const QString p = dir.filePath(QStringLiteral("p%1.png").arg(i));
            QFile::copy(samplePicture(), p);
            made.append(p);
        }
        return made;
    }();
    return paths;
}

void BM_TwentyWithoutWindow(benchmark::State& state) {
    for (auto _ : state) {
        for (const QString& picture : twentyPictures()) {
            benchmark::DoNotOptimize(hamconv::convertPicture(picture));
        }
    }
}
BENCHMARK(BM_TwentyWithoutWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TwentyThroughWindow(benchmark::State& state) {
    hamconv::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        form.convertAll(twentyPictures());
    }
}
BENCHMARK(BM_TwentyThroughWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

// A large photograph, made once.
QString largePicture() {
    static QTemporaryDir dir;
    static const QString path = [] {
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
    return path;
}

// The longest the window leaves its events unhandled while it converts a large
// photograph with each encoder (the argument), measures the result and makes
// its error map. The decoding, the encoding and the measuring run beside the
// event loop, so the longest pause should stay under 50 ms.
void BM_LongestPauseConvertingLargePicture(benchmark::State& state) {
    const QString picture = largePicture();
    hamconv::TForm1 form;
    form.setEncoderSettings({static_cast<ham::Encoder>(state.range(0)), 0});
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
BENCHMARK(BM_LongestPauseConvertingLargePicture)
    ->ArgName("encoder")
    ->Arg(int(ham::Encoder::Standard))
    ->Arg(int(ham::Encoder::Quality))
    ->Arg(int(ham::Encoder::Best))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Catches the first paint of a widget after a moment, and the moment a widget is enabled.
class Watch : public QObject {
public:
    explicit Watch(const QElapsedTimer& clock) : clock_(clock) {}
    qint64 paintedAt = -1;
    qint64 enabledAt = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && paintedAt < 0) {
            paintedAt = clock_.elapsed();
        }
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
            enabledAt = clock_.elapsed();
        }
        return false;
    }

private:
    const QElapsedTimer& clock_;
};

// While a 6000 x 4000 photograph converts (quality encoder, measured after), a
// zoom key every 100 ms: the longest from the moment the key was due (its
// timer's own lateness included) to the view's next paint. The goal is 50 ms.
void BM_KeyToRepaintWhileConverting(benchmark::State& state) {
    const QString picture = largePicture();
    hamconv::TForm1 form;
    form.setEncoderSettings({ham::Encoder::Quality, 0.85});
    form.show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    Watch watch(clock);
    form.Image1->viewport()->installEventFilter(&watch);
    qint64 longest = 0;
    int keys = 0;
    qint64 due = -1;      // when the last key was due
    qint64 nextDue = -1;  // when the timer should fire next
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (due >= 0) {
            // A key whose paint has not come yet counts until now.
            longest = std::max(longest, (watch.paintedAt >= 0 ? watch.paintedAt : now) - due);
        }
        due = -1;
        if (!form.Image1->picture().isNull()) {
            due = nextDue;
            watch.paintedAt = -1;
            QTest::keyClick(&form, ++keys % 2 ? Qt::Key_Plus : Qt::Key_Minus);
        }
        nextDue = clock.elapsed() + 100;
        tick.start(100);
    });
    for (auto _ : state) {
        due = -1;
        nextDue = clock.elapsed() + 100;
        tick.start(100);
        form.convert(picture);
        tick.stop();
    }
    state.counters["longest_key_to_paint_ms"] = benchmark::Counter(double(longest));
    state.counters["keys"] = benchmark::Counter(double(keys));
}
BENCHMARK(BM_KeyToRepaintWhileConverting)->Unit(benchmark::kMillisecond)->Iterations(2);

// From the file written (its last write, by the file's own time) to the
// button enabled, converting a 6000 x 4000 photograph. The goal is 100 ms.
void BM_ButtonFreeAfterFileWritten(benchmark::State& state) {
    const QString picture = largePicture();
    const QString output = hamconv::hamPathFor(picture);
    hamconv::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    qint64 enabledAt = -1;  // ms since the epoch, as the file's time
    struct Enabled : QObject {
        qint64& at;
        explicit Enabled(qint64& at) : at(at) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
                at = QDateTime::currentMSecsSinceEpoch();
            }
            return false;
        }
    } watch(enabledAt);
    form.BitBtn1->installEventFilter(&watch);
    qint64 longest = 0;
    for (auto _ : state) {
        QFile::remove(output);
        enabledAt = -1;
        form.convert(picture);
        const qint64 writtenAt = QFileInfo(output).lastModified().toMSecsSinceEpoch();
        if (!QFileInfo::exists(output) || enabledAt < 0) {
            state.SkipWithError("the file or the button was not seen");
            return;
        }
        longest = std::max(longest, enabledAt - writtenAt);
    }
    state.counters["longest_written_to_button_ms"] = benchmark::Counter(double(longest));
}
BENCHMARK(BM_ButtonFreeAfterFileWritten)->Unit(benchmark::kMillisecond)->Iterations(3);

// From Escape to the window being ready again, with the best encoder and full
// diffusion stopped part way (the argument: milliseconds into the encoding),
// in its palette fitting or in a band. The goal is under 100 ms.
void BM_StopAfterEscape(benchmark::State& state) {
    const QString picture = samplePicture();
    hamconv::TForm1 form;
    form.setEncoderSettings({ham::Encoder::Best, 1});
    form.show();
    QCoreApplication::processEvents();
    qint64 longest = 0;
    QElapsedTimer sinceEscape;
    for (auto _ : state) {
        QTimer escape;
        escape.setSingleShot(true);
        QObject::connect(&escape, &QTimer::timeout, [&] {
            sinceEscape.start();
            form.stop();
        });
        QObject::connect(&form, &hamconv::TForm1::progressShown, &escape, [&](const QString& text) {
            if (text == QStringLiteral("0")) {
                escape.start(int(state.range(0)));
            }
        });
        form.convert(picture);
        longest = std::max(longest, sinceEscape.elapsed());
        if (form.Label1->text() != QStringLiteral("Stopped")) {
            state.SkipWithError("the run was not stopped");
        }
    }
    state.counters["longest_stop_ms"] = benchmark::Counter(double(longest));
}
BENCHMARK(BM_StopAfterEscape)->ArgName("after_ms")->Arg(20)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(3);

// One flip between picture and result, repainted, at each zoom (the argument;
// 0 fitted). The goal is one screen frame, 16 ms, at 4x.
void BM_FlipRepaint(benchmark::State& state) {
    hamconv::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    form.convert(samplePicture());
    form.Image1->setZoom(int(state.range(0)));
    for (auto _ : state) {
        form.Image1->flip();
        form.Image1->viewport()->repaint();
    }
}
BENCHMARK(BM_FlipRepaint)->ArgName("zoom")->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    hamconv::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
