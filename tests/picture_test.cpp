#include "conversion/reading/picture.h"
#include "tests/fixtures.h"
#include "tests/ilbm_files.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace hamconv {
namespace {

using test::colourValueOf;
using test::loadError;

class PictureTest : public testing::Test {
protected:
    QString save(const QImage& image, const QString& name, const char* format = nullptr) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

TEST_F(PictureTest, BitmapOfFrameSizeIsReadPixelForPixel) {
    const QImage image = test::noiseImage(ham::kFrameWidth, ham::kFrameHeight, 1);
    const Picture picture = Picture::load(save(image, "exact.bmp"));
    ASSERT_TRUE(picture.isBitmap());
    const ham::Frame frame = picture.frame();
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            ASSERT_EQ(frame.at(x, y), colourValueOf(image, x, y)) << x << "," << y;
        }
    }
}

TEST_F(PictureTest, LargerBitmapIsCroppedToItsTopLeftCorner) {
    const QImage image = test::noiseImage(500, 1200, 2);
    const Picture picture = Picture::load(save(image, "large.BMP"));
    const ham::Frame frame = picture.frame();
    EXPECT_EQ(frame.at(0, 0), colourValueOf(image, 0, 0));
    EXPECT_EQ(frame.at(447, 1119), colourValueOf(image, 447, 1119));
    EXPECT_EQ(frame.at(200, 600), colourValueOf(image, 200, 600));
    // The view still shows the whole picture, scaled.
    EXPECT_EQ(picture.viewImage().size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
}

TEST_F(PictureTest, SmallerBitmapReadsOutsideAsAllBitsSet) {
    const QImage image = test::noiseImage(10, 20, 3);
    const ham::Frame frame = Picture::load(save(image, "small.bmp")).frame();
    EXPECT_EQ(frame.at(9, 19), colourValueOf(image, 9, 19));
    EXPECT_EQ(frame.at(10, 0), ham::kOutsidePicture);
    EXPECT_EQ(frame.at(0, 20), ham::kOutsidePicture);
    EXPECT_EQ(frame.at(447, 1119), ham::kOutsidePicture);
}

TEST_F(PictureTest, BitmapWithoutExtensionIsRecognisedAndReadAsBitmap) {
    const QImage image = test::noiseImage(30, 30, 4);
    const QString bmp = save(image, "picture.bmp");
    ASSERT_TRUE(QFile::rename(bmp, path("picture")));
    const Picture picture = Picture::load(path("picture"));
    EXPECT_TRUE(picture.isBitmap());
    EXPECT_EQ(picture.frame().at(29, 29), colourValueOf(image, 29, 29));
    EXPECT_EQ(picture.frame().at(30, 29), ham::kOutsidePicture);
}

TEST_F(PictureTest, OtherPicturesAreScaledToTheFrameAndReadAsShown) {
    // Left half red, right half blue, twice the frame's width: scaled, not cropped.
    QImage image = filled(2 * ham::kFrameWidth, ham::kFrameHeight, Qt::red);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = ham::kFrameWidth; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const Picture picture = Picture::load(save(image, "wide.png"));
    EXPECT_FALSE(picture.isBitmap());
    const ham::Frame frame = picture.frame();
    EXPECT_EQ(frame.at(100, 500), ham::colourValue(255, 0, 0));
    EXPECT_EQ(frame.at(400, 500), ham::colourValue(0, 0, 255));

    const QImage& view = picture.viewImage();
    ASSERT_EQ(view.size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
    for (int y = 0; y < ham::kFrameHeight; y += 7) {
        for (int x = 0; x < ham::kFrameWidth; x += 3) {
            ASSERT_EQ(frame.at(x, y), colourValueOf(view, x, y));
        }
    }
}

TEST_F(PictureTest, SmallPictureFillsTheWholeFrame) {
    const ham::Frame frame = Picture::load(save(filled(3, 5, QColor(10, 200, 30)), "tiny.png")).frame();
    EXPECT_EQ(frame, ham::Frame(ham::colourValue(10, 200, 30)));
}

TEST_F(PictureTest, TransparencyIsComposedOverBlack) {
    const ham::Frame half =
        Picture::load(save(filled(8, 8, QColor(200, 100, 50, 128), QImage::Format_ARGB32), "half.png")).frame();
    EXPECT_NEAR(ham::redOf(half.at(5, 5)), 100, 1);
    EXPECT_NEAR(ham::greenOf(half.at(5, 5)), 50, 1);
    EXPECT_NEAR(ham::blueOf(half.at(5, 5)), 25, 1);

    const ham::Frame clear =
        Picture::load(save(filled(8, 8, QColor(200, 100, 50, 0), QImage::Format_ARGB32), "clear.png")).frame();
    EXPECT_EQ(clear, ham::Frame(0));
}

// Qt's reader leaves part of a 16-bit colour PNG with a transparent colour (tRNS)
// undefined: what a picture read before it left in memory showed through.
TEST_F(PictureTest, SixteenBitTransparentColourIsComposedOverBlackWhateverWasReadBefore) {
    QImage keyed(32, 32, QImage::Format_RGBX64);
    keyed.fill(QColor(200, 100, 50));
    for (int y = 0; y < keyed.height(); ++y) {
        for (int x = 0; x < keyed.width() / 2; ++x) {
            keyed.setPixelColor(x, y, Qt::white);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(keyed.save(&buffer, "png"));
    ASSERT_EQ(png[24], 16);  // 16 bits a sample, as the IHDR says
    png.insert(8 + 25, test::pngChunk("tRNS", QByteArray(6, '\xFF')));
    test::writeFile(path("keyed.png"), png);

    QImage noise(32, 32, QImage::Format_RGBA64);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixelColor(x, y, QColor(x * 8, y * 8, 255 - x * 8, 1 + x + y));
        }
    }
    const QString noisy = save(noise, "noise.png");
    for (int round = 0; round < 3; ++round) {
        Picture::load(noisy);
        const ham::Frame frame = Picture::load(path("keyed.png")).frame();
        EXPECT_EQ(frame.at(100, 500), 0u) << "round " << round;
        EXPECT_EQ(frame.at(340, 500), ham::colourValue(200, 100, 50)) << "round " << round;
    }
}

// Four quadrants of different colours, 16 x 16.
QImage quadrants(QColor topLeft, QColor topRight, QColor bottomLeft, QColor bottomRight) {
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            image.setPixelColor(x, y, y < 8 ? (x < 8 ? topLeft : topRight) : (x < 8 ? bottomLeft : bottomRight));
        }
    }
    return image;
}

// Every accepted extension (case ignored) reaches the right decoder, and its
// pixels come through: each quadrant's centre keeps its colour, within what
// the format itself loses.
TEST_F(PictureTest, EveryFormatConvertsWithItsColours) {
    const QImage colours = quadrants(Qt::red, Qt::green, Qt::blue, Qt::white);
    const QImage greys = quadrants(QColor(0, 0, 0), QColor(85, 85, 85), QColor(170, 170, 170), Qt::white);
    const QImage blackAndWhite = quadrants(Qt::black, Qt::white, Qt::white, Qt::black);
    struct Case {
        const char* name;
        const char* writer;  // Qt's writer for the fixture, or none for a committed one
        const QImage& source;
        int tolerance;
    };
    const Case cases[] = {
        {"a.bmp", "bmp", colours, 0},      {"a.png", "png", colours, 0},     {"a.PNG", "png", colours, 0},
        {"a.xpm", "xpm", colours, 0},      {"a.ppm", "ppm", colours, 0},     {"a.pgm", "pgm", greys, 0},
        {"a.pbm", "pbm", blackAndWhite, 0}, {"a.ico", "ico", colours, 0},    {"a.icns", "icns", colours, 0},
        {"a.jpeg", "jpeg", colours, 12},   {"a.jpg", "jpeg", colours, 12},   {"a.JPE", "jpeg", colours, 12},
        {"a.jfif", "jpeg", colours, 12},   {"a.tif", "tiff", colours, 0},    {"a.tiff", "tiff", colours, 0},
        {"a.cur", nullptr, colours, 0},    {"a.gif", nullptr, colours, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        if (c.writer) {
            ASSERT_TRUE(c.source.save(file, c.writer, 100));
        } else if (file.endsWith(".gif")) {  // Qt writes no GIF: a committed one
            ASSERT_TRUE(QFile::copy(QStringLiteral(HAMCONV_TEST_DATA_DIR "/quadrants.gif"), file));
        } else {  // a cursor is an icon file with another type and a hot spot
            QByteArray icon;
            QBuffer buffer(&icon);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(c.source.save(&buffer, "ico"));
            icon[2] = 2;
            test::writeFile(file, icon);
        }
        const Picture picture = Picture::load(file);
        const ham::Frame frame = picture.frame();
        // A bitmap is read 1:1, anything else scaled to the whole frame.
        const int scaleX = picture.isBitmap() ? 1 : ham::kFrameWidth / 16;
        const int scaleY = picture.isBitmap() ? 1 : ham::kFrameHeight / 16;
        for (const auto& [x, y] : {std::pair{4, 4}, {12, 4}, {4, 12}, {12, 12}}) {
            const QColor expected = c.source.pixelColor(x, y);
            const ham::ColourValue got = frame.at(x * scaleX, y * scaleY);
            EXPECT_NEAR(ham::redOf(got), expected.red(), c.tolerance) << x << "," << y;
            EXPECT_NEAR(ham::greenOf(got), expected.green(), c.tolerance) << x << "," << y;
            EXPECT_NEAR(ham::blueOf(got), expected.blue(), c.tolerance) << x << "," << y;
        }
    }
}

QByteArray byteArrayOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// IFF pictures and HAM files are read by their extension, by their content
// without one, and under another format's name as what they hold.
TEST_F(PictureTest, AmigaFilesAreReadByNameAndByContent) {
    const QByteArray ilbm = byteArrayOf(test::quadrantsIlbm({16, 16}));
    const QByteArray pbm = byteArrayOf(test::quadrantsPbm({15, 16}));
    const QByteArray hamFile = byteArrayOf(test::quadrantsHamFile());
    const std::pair<const char*, const QByteArray&> files[] = {
        {"a.iff", ilbm},  {"a.ILBM", ilbm}, {"an-ilbm", ilbm},  {"ilbm-in.png", ilbm}, {"a.lbm", pbm},
        {"a-pbm", pbm},   {"a.ham", hamFile}, {"a-ham", hamFile}, {"ham-in.jpg", hamFile},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        test::writeFile(path(name), bytes);
        const ham::Frame frame = Picture::load(path(name)).frame();
        EXPECT_EQ(frame.at(100, 100), ham::colourValue(255, 0, 0));
        EXPECT_EQ(frame.at(340, 100), ham::colourValue(0, 255, 0));
        EXPECT_EQ(frame.at(100, 1000), ham::colourValue(0, 0, 255));
        EXPECT_EQ(frame.at(340, 1000), ham::colourValue(255, 255, 255));
    }
    // Damaged ones are refused with the reader's reason.
    test::writeFile(path("cut.iff"), ilbm.first(ilbm.size() - 10));
    EXPECT_EQ(loadError(path("cut.iff")), "Unable to read the IFF picture: it is cut short: its FORM says 132 bytes, "
                                          "the file has 122");
    QByteArray notPalette = hamFile;
    notPalette[3] = 1;
    test::writeFile(path("not-palette.ham"), notPalette);
    EXPECT_EQ(loadError(path("not-palette.ham")), "Not a HAM file: its first 256 bytes are not a palette of 64 colours");
}

// An IFF picture's pixels are as wide as its header says: 20 x 10 pixels twice
// as tall as wide show as a square, padded into the frame as one.
TEST_F(PictureTest, IffPixelAspectShapesTheFit) {
    for (const auto& [aspectY, firstRow] : {std::pair{1, 448}, std::pair{2, 336}}) {
        SCOPED_TRACE(aspectY);
        std::vector<std::uint8_t> bmhd = test::bmhdOf({20, 10}, 1);
        bmhd[15] = static_cast<std::uint8_t>(aspectY);
        const std::vector<ham::CodeByte> codes(200, 1);
        const ham::ColourValue white = ham::colourValue(255, 255, 255);
        test::writeFile(path("wide.iff"), byteArrayOf(test::handMadeIlbm({{"BMHD", bmhd},
                                                                           {"CMAP", {0, 0, 0, 255, 255, 255}},
                                                                           {"BODY", test::bodyOf(codes, {20, 10}, 1)}})));
        const ham::Frame frame = Picture::load(path("wide.iff"), Fit::Pad).frame();
        EXPECT_EQ(frame.at(224, firstRow - 1), 0u);
        EXPECT_EQ(frame.at(224, firstRow), white);
        EXPECT_EQ(frame.at(224, ham::kFrameHeight - firstRow - 1), white);
        EXPECT_EQ(frame.at(224, ham::kFrameHeight - firstRow), 0u);
    }
}

TEST_F(PictureTest, LoadFailuresCarryTheirMessage) {
    test::writeFile(path("notes.txt"), "not a picture");
    test::writeFile(path("notes"), "not a picture");
    test::writeFile(path("short.ham"), QByteArray(1000, '\0'));
    test::writeFile(path("broken.png"), "\x89PNG\r\n\x1a\n garbage");
    save(filled(4, 4, Qt::red), "really-a.png", "png");
    QFile::copy(path("really-a.png"), path("png-in.bmp"));

    EXPECT_EQ(loadError(path("notes.txt")), "Unknown picture extension");
    EXPECT_EQ(loadError(path("short.ham")), "Not a HAM file: a HAM file is exactly 502016 bytes long, this one is 1000");
    EXPECT_EQ(loadError(path("notes")), "Unknown picture format");
    EXPECT_EQ(loadError(path("missing.png")), QString("Unable to open file \"%1\"").arg(path("missing.png")));
    EXPECT_EQ(loadError(path("missing")), QString("Unable to open file \"%1\"").arg(path("missing")));
    EXPECT_EQ(loadError(dir_.path()), QString("Unable to open file \"%1\"").arg(dir_.path()));

    // Damaged content: the decoder's own message, whatever it says, but a message.
    for (const char* name : {"broken.png"}) {
        const QString message = loadError(path(name));
        EXPECT_FALSE(message.isEmpty()) << name;
        EXPECT_NE(message, "Unknown picture extension") << name;
    }
    // A picture under another format's extension is read as what it holds.
    EXPECT_EQ(loadError(path("png-in.bmp")), QString());
}


ConversionError openError(const QString& path) {
    try {
        Picture::load(path);
    } catch (const ConversionError& e) {
        return e;
    }
    return ConversionError({});
}

// Anything but a regular file is refused at once, a FIFO without waiting for a
// writer. The message is the same for all (the window shows it); the reason
// the system gave comes apart from it.
TEST_F(PictureTest, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(mkfifo(path("fifo.png").toLocal8Bit().constData(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", path("device.png").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("loop.png", path("loop.png").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.png"));
    const std::pair<const char*, const char*> cases[] = {
        {"missing.png", "No such file or directory"},
        {"folder.png", "Is a directory"},
        {"loop.png", "Too many levels of symbolic links"},
        {"fifo.png", "Not a regular file"},
        {"device.png", "Not a regular file"},
        {"fifo.png/inside.png", "Not a directory"},
    };
    for (const auto& [name, reason] : cases) {
        const ConversionError error = openError(path(name));
        EXPECT_EQ(error.message(), QString("Unable to open file \"%1\"").arg(path(name))) << name;
        EXPECT_EQ(error.reason(), reason) << name;
        EXPECT_EQ(error.messageWithReason(), QString("Unable to open file \"%1\": %2").arg(path(name), reason));
    }
}

// A picture of one colour inside `kept` and another outside it.
QImage framedPicture(QSize size, QRect kept) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    for (int y = kept.top(); y <= kept.bottom(); ++y) {
        for (int x = kept.left(); x <= kept.right(); ++x) {
            image.setPixel(x, y, qRgb(20, 180, 60));
        }
    }
    return image;
}

struct FitCase {
    const char* name;
    Fit fit;
    QSize picture;
    QRect inner;  // in the picture: the part that must fill `shown`
    QRect shown;  // in the frame: where the picture shows; black around it
};

class FitTest : public PictureTest, public testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, PictureMeetsTheFrameAsAsked) {
    const FitCase& c = GetParam();
    const QString file = save(framedPicture(c.picture, c.inner), "picture.png");
    const Picture picture = Picture::load(file, c.fit);
    const ham::Frame frame = picture.frame();
    const ham::ColourValue inner = ham::colourValue(20, 180, 60);
    int wrong = 0;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const ham::ColourValue expected = c.shown.contains(x, y) ? inner : ham::colourValue(0, 0, 0);
            if (frame.at(x, y) != expected && ++wrong <= 5) {
                ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << frame.at(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(picture.viewImage().size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
}

constexpr QRect kWholeFrame(0, 0, ham::kFrameWidth, ham::kFrameHeight);

INSTANTIATE_TEST_SUITE_P(
    Fits, FitTest,
    testing::Values(
        // Stretch: all of it, whatever the proportions.
        FitCase{"StretchWide", Fit::Stretch, {1000, 300}, {0, 0, 1000, 300}, kWholeFrame},
        // Crop: only the centred part with the frame's proportions is left, at any scale.
        FitCase{"CropWide", Fit::Crop, {1792, 2240}, {448, 0, 896, 2240}, kWholeFrame},
        FitCase{"CropTall", Fit::Crop, {448, 2240}, {0, 560, 448, 1120}, kWholeFrame},
        FitCase{"CropSmallWide", Fit::Crop, {40, 50}, {10, 0, 20, 50}, kWholeFrame},
        FitCase{"CropExact", Fit::Crop, {224, 560}, {0, 0, 224, 560}, kWholeFrame},
        // Pad: all of it, centred on black.
        FitCase{"PadWide", Fit::Pad, {896, 1120}, {0, 0, 896, 1120}, {0, 280, 448, 560}},
        FitCase{"PadTall", Fit::Pad, {224, 1120}, {0, 0, 224, 1120}, {112, 0, 224, 1120}},
        FitCase{"PadSmallTall", Fit::Pad, {10, 50}, {0, 0, 10, 50}, {112, 0, 224, 1120}},
        FitCase{"PadExact", Fit::Pad, {448, 1120}, {0, 0, 448, 1120}, kWholeFrame}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// The overflow is cut evenly, and what is left is scaled, not cut again.
TEST_F(PictureTest, CropKeepsTheCentreAndPadKeepsTheWhole) {
    // 3 frames wide: left, middle and right thirds in three colours.
    QImage image(3 * 100, 250, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
        const QRgb colour = x < 100 ? qRgb(255, 0, 0) : x < 200 ? qRgb(0, 255, 0) : qRgb(0, 0, 255);
        for (int y = 0; y < image.height(); ++y) {
            image.setPixel(x, y, colour);
        }
    }
    const QString file = save(image, "thirds.png");
    const ham::Frame crop = Picture::load(file, Fit::Crop).frame();
    EXPECT_EQ(crop.at(0, 560), ham::colourValue(0, 255, 0));
    EXPECT_EQ(crop.at(447, 560), ham::colourValue(0, 255, 0));
    const ham::Frame pad = Picture::load(file, Fit::Pad).frame();
    // 300 x 250 placed as 448 x 373, rows 373 to 745.
    EXPECT_EQ(pad.at(10, 372), ham::colourValue(0, 0, 0));
    EXPECT_EQ(pad.at(10, 560), ham::colourValue(255, 0, 0));
    EXPECT_EQ(pad.at(224, 560), ham::colourValue(0, 255, 0));
    EXPECT_EQ(pad.at(437, 560), ham::colourValue(0, 0, 255));
    EXPECT_EQ(pad.at(10, 746), ham::colourValue(0, 0, 0));
}

TEST_F(PictureTest, TransparencyIsComposedOverBlackInEveryFit) {
    for (const Fit fit : {Fit::Stretch, Fit::Crop, Fit::Pad}) {
        const ham::Frame half = Picture::load(save(filled(80, 400, QColor(200, 100, 50, 128), QImage::Format_ARGB32),
                                                   "half.png"),
                                              fit)
                                    .frame();
        EXPECT_NEAR(ham::redOf(half.at(224, 560)), 100, 1);
        EXPECT_NEAR(ham::greenOf(half.at(224, 560)), 50, 1);
        EXPECT_NEAR(ham::blueOf(half.at(224, 560)), 25, 1);
    }
}

TEST_F(PictureTest, BitmapIsReadOneToOneWhateverTheFit) {
    const QImage image = test::noiseImage(600, 200, 5);
    const QString file = save(image, "wide.bmp");
    const ham::Frame stretched = Picture::load(file).frame();
    for (const Fit fit : {Fit::Crop, Fit::Pad}) {
        const ham::Frame frame = Picture::load(file, fit).frame();
        EXPECT_EQ(frame, stretched);
        EXPECT_EQ(frame.at(447, 199), colourValueOf(image, 447, 199));
        EXPECT_EQ(frame.at(0, 200), ham::kOutsidePicture);
    }
}

// A large JPEG is decoded reduced; what is converted must still be the whole
// picture smoothly scaled, as from a full-size decode.
TEST_F(PictureTest, LargeJpegLooksAsIfDecodedWhole) {
    QImage image(2000, 4600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x * 255 / 1999, y * 255 / 4599, (x / 40 + y / 40) % 2 ? 200 : 40));
        }
    }
    const QString path = save(image, "large.jpg");
    const QImage expected = QImage(path).scaled(ham::kFrameWidth, ham::kFrameHeight, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation);
    const ham::Frame frame = Picture::load(path).frame();
    double totalDifference = 0;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const ham::ColourValue c = frame.at(x, y);
            const QRgb e = expected.pixel(x, y);
            totalDifference += std::abs(ham::redOf(c) - qRed(e)) + std::abs(ham::greenOf(c) - qGreen(e)) +
                               std::abs(ham::blueOf(c) - qBlue(e));
        }
    }
    EXPECT_LT(totalDifference / (3.0 * ham::kFramePixels), 2.0);
}

// A picture far longer than the frame one way and far shorter the other is
// shrunk first, then grown: what is shown stays what Qt's one smooth scaling
// shows, but for the rounding of the shrunk picture: a few levels at most, under one on average.
TEST_F(PictureTest, VeryLongThinPicturesLookAsIfScaledInOnePass) {
    for (const QSize size : {QSize(120'000, 9), QSize(7, 160'000)}) {
        QImage image(size, QImage::Format_Grayscale8);
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                line[x] = static_cast<uchar>((x * 7 + y * 13 + (x * y) % 97) & 0xFF);
            }
        }
        const QString path = save(image, "long.png");
        const QImage expected = image.scaled(ham::kFrameWidth, ham::kFrameHeight, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
        const QImage view = Picture::load(path).viewImage();
        ASSERT_EQ(view.size(), expected.size());
        int largest = 0;
        double total = 0;
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 0; x < view.width(); ++x) {
                const int difference = std::abs(qGray(view.pixel(x, y)) - qGray(expected.pixel(x, y)));
                largest = std::max(largest, difference);
                total += difference;
            }
        }
        EXPECT_LE(largest, 3) << size.width() << " x " << size.height();
        EXPECT_LT(total / ham::kFramePixels, 1.0) << size.width() << " x " << size.height();
    }
}

// The CRC that PNG chunks end with.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

QByteArray bigEndian(quint32 v) {
    return QByteArray{} + char(v >> 24) + char(v >> 16) + char(v >> 8) + char(v);
}

// A header that claims an enormous picture is refused before its pixels are.
TEST_F(PictureTest, EnormousPicturesAreRefused) {
    // A PNG of 100000 x 100000 pixels, with no pixel data.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        return bigEndian(static_cast<quint32>(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                           chunk("IHDR", bigEndian(100000) + bigEndian(100000) + QByteArray("\x08\x02\0\0\0", 5)) +
                           chunk("IDAT", {}) + chunk("IEND", {});
    test::writeFile(path("huge.png"), png);
    EXPECT_EQ(loadError(path("huge.png")), "Picture too large: 100000 x 100000 pixels");

    // A BMP header of 100000 x 100000 pixels at 24 bits.
    QByteArray bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
    for (int at : {18, 22}) {
        bmp[at] = char(100000 & 0xFF), bmp[at + 1] = char(100000 >> 8 & 0xFF), bmp[at + 2] = char(100000 >> 16);
    }
    test::writeFile(path("huge.bmp"), bmp);
    EXPECT_TRUE(loadError(path("huge.bmp")).startsWith("Picture too large: 100000 x 100000 pixels"));
}

}  // namespace
}  // namespace hamconv
