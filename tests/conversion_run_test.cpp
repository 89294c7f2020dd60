#include "conversion/conversion_run.h"
#include "conversion/picture.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace hamconv {
namespace {

class ConversionRunTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString saveBitmap(const QImage& image, const QString& name) {
        const QString p = path(name);
        EXPECT_TRUE(image.save(p, "bmp"));
        return p;
    }
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    QTemporaryDir dir_;
};

QString conversionError(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& e) {
        return e.message();
    }
    return {};
}

TEST_F(ConversionRunTest, WritesTheEncodedFrameNextToThePicture) {
    const QImage image = test::noiseImage(ham::kFrameWidth, ham::kFrameHeight, 11);
    const QString picture = saveBitmap(image, "photo.bmp");

    ham::Frame expectedFrame;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            expectedFrame.set(x, y, test::colourValueOf(image, x, y));
        }
    }
    ASSERT_TRUE(convertPicture(picture));
    EXPECT_EQ(hamPathFor(picture), path("photo.bmp.ham"));
    EXPECT_EQ(test::asBytes(test::readFile(path("photo.bmp.ham"))), *ham::encodeHamFile(expectedFrame));
}

TEST_F(ConversionRunTest, ConvertingTwiceReplacesWithIdenticalBytes) {
    const QString picture = saveBitmap(test::noiseImage(100, 2000, 12), "tall.bmp");
    test::writeFile(hamPathFor(picture), "older output");
    ASSERT_TRUE(convertPicture(picture));
    const QByteArray first = test::readFile(hamPathFor(picture));
    ASSERT_TRUE(convertPicture(picture));
    EXPECT_EQ(first.size(), static_cast<qsizetype>(ham::kFileSize));
    EXPECT_EQ(test::readFile(hamPathFor(picture)), first);
    EXPECT_EQ(entries(), QStringList({"tall.bmp", "tall.bmp.ham"}));
}

TEST_F(ConversionRunTest, FailedLoadTouchesNoOutput) {
    test::writeFile(path("broken.png"), "\x89PNG\r\n\x1a\n garbage");
    test::writeFile(path("broken.png.ham"), "earlier output");
    EXPECT_FALSE(conversionError([&] { (void)convertPicture(path("broken.png")); }).isEmpty());
    EXPECT_FALSE(conversionError([&] { (void)convertPicture(path("none.png")); }).isEmpty());
    EXPECT_EQ(test::readFile(path("broken.png.ham")), "earlier output");
    EXPECT_EQ(entries(), QStringList({"broken.png", "broken.png.ham"}));
}

TEST_F(ConversionRunTest, StoppedRunLeavesEarlierOutputAndNoTraces) {
    const QString picture = saveBitmap(test::noiseImage(50, 50, 13), "stop.bmp");
    test::writeFile(hamPathFor(picture), "earlier output");
    EXPECT_FALSE(convertPicture(picture, [](int row) { return row < 500; }));
    EXPECT_EQ(test::readFile(hamPathFor(picture)), "earlier output");
    EXPECT_EQ(entries(), QStringList({"stop.bmp", "stop.bmp.ham"}));
}

TEST_F(ConversionRunTest, UncreatableOutputIsReportedWithPathAndReason) {
    test::writeFile(path("plain-file"), "x");
    const QString output = path("plain-file/out.ham");  // through a regular file: fails for root too
    const QString message = conversionError([&] { (void)writeHamFile(ham::Frame(0), output); });
    EXPECT_TRUE(message.startsWith(QString("Unable to write file \"%1\": ").arg(output))) << message.toStdString();
    EXPECT_GT(message.size(), QString("Unable to write file \"%1\": ").arg(output).size());
}

// A file size limit binds root too: the write fails part way, as on a full disk.
TEST_F(ConversionRunTest, FailedWriteKeepsEarlierOutputWhole) {
    const QString picture = saveBitmap(test::noiseImage(64, 64, 14), "full.bmp");
    test::writeFile(hamPathFor(picture), "earlier output");
    const Picture loaded = Picture::load(picture);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 100'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString message = conversionError([&] { (void)writeHamFile(loaded.frame(), hamPathFor(picture)); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(message.startsWith(QString("Unable to write file \"%1\": ").arg(hamPathFor(picture))))
        << message.toStdString();
    EXPECT_EQ(test::readFile(hamPathFor(picture)), "earlier output");
    EXPECT_EQ(entries(), QStringList({"full.bmp", "full.bmp.ham"}));
}

}  // namespace
}  // namespace hamconv
