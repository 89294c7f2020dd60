// Our disks booted on an emulated Amiga (FS-UAE with its own AROS ROM, under
// Xvfb): what the machine shows is what preview shows, pixel for pixel. Four
// cases, a boot each: HAM6 plain and sliced on the original chipset, HAM8 in
// hires and sliced (in lores, where the copper's time between lines is shortest) on AGA.

#include "tests/fixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace {

using hamconv::test::runCli;

// FS-UAE's "crop" screenshot shows a lores pixel as 2 x 2 screen pixels, a hires one as 1 x 2.
constexpr int kScreenPixelsALoresPixel = 2;
// A boot to a steady picture took 10 to 20 s here; more leaves room for a busy machine.
constexpr int kBootSeconds = 90;

struct EmulatorCase {
    const char* name;
    const char* format;
    bool sliced;
    const char* model;  // HAM6 on the original chipset, HAM8 on AGA
    const char* size = "320x256";
    int screenPixelsAcross = kScreenPixelsALoresPixel;
};

void PrintTo(const EmulatorCase& c, std::ostream* out) { *out << c.name << " on the " << c.model; }

class AmigaEmulatorTest : public testing::TestWithParam<EmulatorCase> {};

// Why the emulator cannot run here, or nothing.
QString missingTools() {
    for (const char* tool : {"fs-uae", "Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it where the archive has it)")
                .arg(QLatin1String(tool));
        }
    }
    return {};
}

// A process ended when it goes.
struct Running {
    QProcess process;
    ~Running() {
        process.kill();
        process.waitForFinished(5000);
    }
};

// Pixels of the preview that the screenshot does not show alike, each as 2 x 2
// screen pixels, where it shows the picture: the place is found on every 7th
// pixel, then every pixel is compared there.
qsizetype differingPixels(const QImage& screenshot, const QImage& preview, int across) {
    const int scale = kScreenPixelsALoresPixel;
    const auto differing = [&](int left, int top, int step) {
        qsizetype count = 0;
        for (int y = 0; y < preview.height(); y += step) {
            for (int x = 0; x < preview.width(); x += step) {
                const QRgb wanted = preview.pixel(x, y);
                bool same = true;
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < across; ++dx) {
                        same = same && screenshot.pixel(left + across * x + dx, top + scale * y + dy) == wanted;
                    }
                }
                count += same ? 0 : 1;
            }
        }
        return count;
    };
    constexpr int kSampleStep = 7;
    std::pair<int, int> place{0, 0};
    qsizetype fewest = -1;
    for (int top = 0; top + scale * preview.height() <= screenshot.height(); ++top) {
        for (int left = 0; left + across * preview.width() <= screenshot.width(); ++left) {
            const qsizetype sampled = differing(left, top, kSampleStep);
            if (fewest < 0 || sampled < fewest) {
                fewest = sampled;
                place = {left, top};
            }
        }
    }
    return differing(place.first, place.second, 1);
}

TEST_P(AmigaEmulatorTest, ShowsWhatPreviewShows) {
    if (const QString missing = missingTools(); !missing.isEmpty()) {
        GTEST_SKIP() << "The emulated Amiga cannot run: " << missing.toStdString();
    }
    const EmulatorCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HAMCONV_TEST_DATA_DIR "/perceptual/pairs/astronaut.png"), picture));
    QStringList convert{QStringLiteral("convert"), QStringLiteral("--quiet"), QStringLiteral("--format"),
                        QString::fromLatin1(c.format), QStringLiteral("--size"), QString::fromLatin1(c.size),
                        QStringLiteral("--fit"), QStringLiteral("crop"), picture};
    if (c.sliced) {
        convert.insert(1, QStringLiteral("--sliced"));
    }
    ASSERT_EQ(runCli(convert).exitCode, 0);
    const QString ilbm = picture + QStringLiteral(".iff");
    const QString adf = dir.filePath(QStringLiteral("picture.adf"));
    const QString preview = dir.filePath(QStringLiteral("preview.png"));
    ASSERT_EQ(runCli({QStringLiteral("disk"), adf, ilbm}).exitCode, 0);
    ASSERT_EQ(runCli({QStringLiteral("preview"), ilbm, preview}).exitCode, 0);
    const QImage shown = QImage(preview).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull());

    // A display of our own, named by the server once it is up.
    Running xvfb;
    xvfb.process.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.process.waitForReadyRead(20000)) << "Xvfb did not start";
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.process.readAllStandardOutput()).trimmed();

    const QString shots = dir.filePath(QStringLiteral("shots"));
    ASSERT_TRUE(QDir().mkpath(shots));
    const QString config = dir.filePath(QStringLiteral("amiga.fs-uae"));
    hamconv::test::writeFile(config, QStringLiteral("[fs-uae]\n"
                                                    "amiga_model = %1\n"
                                                    "floppy_drive_0 = %2\n"
                                                    "floppy_drive_speed = 0\n"
                                                    "audio_driver = null\n"
                                                    "screenshots_output_dir = %3\n")
                                         .arg(QLatin1String(c.model), adf, shots)
                                         .toUtf8());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), dir.path());  // FS-UAE keeps its folders there
    Running emulator;
    emulator.process.setProcessEnvironment(environment);
    emulator.process.setProcessChannelMode(QProcess::MergedChannels);
    emulator.process.start(QStringLiteral("fs-uae"), {config});
    ASSERT_TRUE(emulator.process.waitForStarted(10000));

    // Screenshots until one shows the picture, or the time is up: the fewest differing pixels seen.
    qsizetype fewest = -1;
    const QDeadlineTimer deadline(kBootSeconds * 1000);
    for (int shot = 0; !deadline.hasExpired() && fewest != 0; ++shot) {
        QThread::msleep(2000);
        ASSERT_NE(emulator.process.state(), QProcess::NotRunning) << emulator.process.readAll().toStdString();
        QProcess key;
        key.setProcessEnvironment(environment);
        key.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("FS-UAE"),
                                              QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"),
                                              QStringLiteral("Print")});
        key.waitForFinished(10000);
        QThread::msleep(500);
        const QStringList crops = QDir(shots).entryList({QStringLiteral("*crop*.png")}, QDir::Files, QDir::Name);
        for (const QString& name : crops) {
            const QImage screenshot = QImage(QDir(shots).filePath(name)).convertToFormat(QImage::Format_RGB32);
            QFile::remove(QDir(shots).filePath(name));
            if (screenshot.width() < c.screenPixelsAcross * shown.width() ||
                screenshot.height() < kScreenPixelsALoresPixel * shown.height()) {
                continue;
            }
            const qsizetype differing = differingPixels(screenshot, shown, c.screenPixelsAcross);
            fewest = fewest < 0 ? differing : std::min(fewest, differing);
        }
    }
    ASSERT_GE(fewest, 0) << "no screenshot came in " << kBootSeconds << " s";
    EXPECT_EQ(fewest, 0) << "pixels differ between the emulated Amiga's screen and preview";
}

INSTANTIATE_TEST_SUITE_P(Disks, AmigaEmulatorTest,
                         testing::Values(EmulatorCase{"Ham6", "ham6", false, "A500"},
                                         EmulatorCase{"Ham6Sliced", "ham6", true, "A500"},
                                         EmulatorCase{"Ham8Hires", "ham8", false, "A1200", "640x256", 1},
                                         EmulatorCase{"Ham8Sliced", "ham8", true, "A1200"}),
                         [](const testing::TestParamInfo<EmulatorCase>& info) { return info.param.name; });

}  // namespace
