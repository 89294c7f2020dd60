// Pictures as people have them: turned by their orientation, in other colour
// spaces, icons of several sizes, under the wrong extension, damaged.

#include "conversion/reading/formats/gif.h"
#include "conversion/reading/picture.h"
#include "tests/fixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace hamconv {
namespace {

constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

QByteArray encoded(const QImage& image, const char* format, int quality = 100) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return bytes;
}

QByteArray bigEndian16(int v) { return QByteArray{} + char(v >> 8) + char(v); }
QByteArray littleEndian16(int v) { return QByteArray{} + char(v) + char(v >> 8); }
QByteArray littleEndian32(quint32 v) { return littleEndian16(int(v & 0xFFFF)) + littleEndian16(int(v >> 16)); }

// A JPEG with one more segment right after its start marker.
QByteArray withSegment(const QByteArray& jpeg, char marker, const QByteArray& data) {
    return jpeg.left(2) + char(0xFF) + marker + bigEndian16(int(data.size()) + 2) + data + jpeg.mid(2);
}

// An EXIF block holding only the orientation, as cameras and phones write it.
using test::storedFor;
using test::uprightQuadrants;

QByteArray exifOrientation(int orientation) {
    return QByteArray("Exif\0\0MM\0\x2A\0\0\0\x08", 14) + bigEndian16(1) +  // one entry
           bigEndian16(0x0112) + bigEndian16(3) + QByteArray("\0\0\0\x01", 4) + bigEndian16(orientation) +
           QByteArray(2, '\0') + QByteArray(4, '\0');  // no next directory
}

// Qt's name for each EXIF orientation, for writing TIFF files.
QImageIOHandler::Transformation qtTransformation(int orientation) {
    constexpr QImageIOHandler::Transformation kByOrientation[] = {
        QImageIOHandler::TransformationNone,          QImageIOHandler::TransformationMirror,
        QImageIOHandler::TransformationRotate180,     QImageIOHandler::TransformationFlip,
        QImageIOHandler::TransformationFlipAndRotate90, QImageIOHandler::TransformationRotate90,
        QImageIOHandler::TransformationMirrorAndRotate90, QImageIOHandler::TransformationRotate270,
    };
    return kByOrientation[orientation - 1];
}

class PhotoTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) {
        test::writeFile(path(name), bytes);
        return path(name);
    }
    QString loadError(const QString& name) {
        try {
            Picture::load(path(name));
        } catch (const ConversionError& e) {
            return e.message();
        }
        return {};
    }
    QTemporaryDir dir_;
};

void expectColourNear(ham::ColourValue got, QRgb expected, int tolerance) {
    EXPECT_NEAR(ham::redOf(got), qRed(expected), tolerance);
    EXPECT_NEAR(ham::greenOf(got), qGreen(expected), tolerance);
    EXPECT_NEAR(ham::blueOf(got), qBlue(expected), tolerance);
}

// The centres of the frame's four quadrants hold the upright picture's colours.
void expectUprightQuadrants(const ham::Frame& frame, int tolerance) {
    const int x0 = ham::kFrameWidth / 4, x1 = 3 * ham::kFrameWidth / 4;
    const int y0 = ham::kFrameHeight / 4, y1 = 3 * ham::kFrameHeight / 4;
    SCOPED_TRACE("top left");
    expectColourNear(frame.at(x0, y0), kRed, tolerance);
    SCOPED_TRACE("top right");
    expectColourNear(frame.at(x1, y0), kGreen, tolerance);
    SCOPED_TRACE("bottom left");
    expectColourNear(frame.at(x0, y1), kBlue, tolerance);
    SCOPED_TRACE("bottom right");
    expectColourNear(frame.at(x1, y1), kWhite, tolerance);
}

// Every orientation, in a JPEG's EXIF block and in a TIFF's own tag.
class OrientationTest : public PhotoTest, public testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(OrientationTest, PictureStandsAsAViewerShowsIt) {
    const auto [format, orientation] = GetParam();
    const QImage stored = storedFor(uprightQuadrants(40, 96), orientation);
    QString file;
    if (QByteArray(format) == "jpeg") {
        file = write("photo.jpg", withSegment(encoded(stored, "jpeg"), char(0xE1), exifOrientation(orientation)));
    } else {
        file = path("photo.tif");
        QImageWriter writer(file, "tiff");
        writer.setTransformation(qtTransformation(orientation));
        ASSERT_TRUE(writer.write(stored));
    }
    const Picture picture = Picture::load(file);
    expectUprightQuadrants(picture.frame(), 12);
    // The window shows what is converted.
    EXPECT_EQ(picture.frame(), Picture(Picture::decode(file)).frame());
    EXPECT_EQ(picture.viewImage().pixel(ham::kFrameWidth / 4, ham::kFrameHeight / 4) & 0xFFFFFFu,
              ham::redOf(picture.frame().at(ham::kFrameWidth / 4, ham::kFrameHeight / 4)) << 16 |
                  ham::greenOf(picture.frame().at(ham::kFrameWidth / 4, ham::kFrameHeight / 4)) << 8 |
                  ham::blueOf(picture.frame().at(ham::kFrameWidth / 4, ham::kFrameHeight / 4)));
}

INSTANTIATE_TEST_SUITE_P(EightOrientations, OrientationTest,
                         testing::Combine(testing::Values("jpeg", "tiff"), testing::Range(1, 9)));

// A phone's portrait photo: stored on its side and large enough to be decoded
// reduced. The reduced decode must ask for the stored (transposed) size, or the
// photo is squeezed one way and then the other and loses its detail.
TEST_F(PhotoTest, LargeTurnedJpegKeepsItsDetail) {
    // Upright 1000 x 2400 with stripes 12 pixels apart: 5.6 pixels apart in the frame.
    QImage upright(1000, 2400, QImage::Format_RGB32);
    for (int y = 0; y < upright.height(); ++y) {
        for (int x = 0; x < upright.width(); ++x) {
            upright.setPixel(x, y, qRgb(x * 255 / 999, (y / 6) % 2 ? 220 : 30, 128));
        }
    }
    const QString file =
        write("portrait.jpg", withSegment(encoded(storedFor(upright, 6), "jpeg"), char(0xE1), exifOrientation(6)));
    const QImage expected =
        upright.scaled(ham::kFrameWidth, ham::kFrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const ham::Frame frame = Picture::load(file).frame();
    double difference = 0;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const QRgb e = expected.pixel(x, y);
            const ham::ColourValue c = frame.at(x, y);
            difference += std::abs(ham::redOf(c) - qRed(e)) + std::abs(ham::greenOf(c) - qGreen(e)) +
                          std::abs(ham::blueOf(c) - qBlue(e));
        }
    }
    EXPECT_LT(difference / (3.0 * ham::kFramePixels), 3.0);
}

// A Display P3 pure red is stored as (234, 51, 35); shown, it is sRGB's pure red.
TEST_F(PhotoTest, ColourProfilesAreConvertedToSRgb) {
    QImage p3Red(16, 16, QImage::Format_RGB32);
    p3Red.fill(qRgb(234, 51, 35));
    p3Red.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    for (const char* format : {"jpeg", "png", "tiff"}) {
        SCOPED_TRACE(format);
        const QString file = write(QStringLiteral("p3.") + format, encoded(p3Red, format));
        expectColourNear(Picture::load(file).frame().at(200, 500), kRed, 2);
    }
}

// A linear PNG says so with gAMA alone: a stored half is shown as sRGB's 188.
TEST_F(PhotoTest, PngGammaIsApplied) {
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    const QByteArray png = encoded(grey, "png");
    const int afterHeader = 8 + 25;  // signature, IHDR
    const QByteArray linear = png.left(afterHeader) + test::pngChunk("gAMA", QByteArray("\0\x01\x86\xA0", 4)) +
                              png.mid(afterHeader);
    const ham::ColourValue shown = Picture::load(write("linear.png", linear)).frame().at(100, 100);
    const double expected = 255 * (1.055 * std::pow(128 / 255.0, 1 / 2.4) - 0.055);
    EXPECT_NEAR(ham::redOf(shown), expected, 2);
    EXPECT_NEAR(ham::greenOf(shown), expected, 2);
}

// A profile Qt cannot read leaves the stored colours as they are.
TEST_F(PhotoTest, BrokenProfileIsIgnored) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(234, 51, 35));
    const QByteArray garbage = QByteArray("ICC_PROFILE\0\x01\x01", 14) + QByteArray(200, '\x5A');
    const QString file = write("broken-profile.jpg", withSegment(encoded(image, "jpeg"), char(0xE2), garbage));
    expectColourNear(Picture::load(file).frame().at(100, 100), qRgb(234, 51, 35), 3);
}

struct IconEntry {
    int size;
    QRgb colour;
    bool mono = false;  // 1 bit a pixel, else 32
};

// A 1-bit icon entry, every pixel the colour: header, colour table, colour bits, mask bits.
QByteArray monoIconBitmap(int size, QRgb colour) {
    const int stride = (size + 31) / 32 * 4;
    QByteArray bitmap = littleEndian32(40) + littleEndian32(quint32(size)) + littleEndian32(quint32(2 * size)) +
                        littleEndian16(1) + littleEndian16(1) + QByteArray(16, '\0') + littleEndian32(2) +
                        littleEndian32(0);
    bitmap += QByteArray(4, '\0') + char(qBlue(colour)) + char(qGreen(colour)) + char(qRed(colour)) + '\0';
    return bitmap + QByteArray(stride * size, '\xFF') + QByteArray(stride * size, '\0');
}

// An icon file holding the entries, each its own colour, in the order given.
QByteArray iconFile(const std::vector<IconEntry>& entries, bool cursor) {
    QByteArray directory = littleEndian16(0) + littleEndian16(cursor ? 2 : 1) + littleEndian16(int(entries.size()));
    QByteArray data;
    const int dataStart = 6 + 16 * int(entries.size());
    for (const IconEntry& entry : entries) {
        QByteArray bytes;
        if (entry.mono) {
            bytes = monoIconBitmap(entry.size, entry.colour);
            directory += char(entry.size % 256) + QByteArray(1, char(entry.size % 256)) + '\x02' + '\0' +
                         littleEndian16(1) + littleEndian16(1) + littleEndian32(quint32(bytes.size()));
        } else {
            QImage image(entry.size, entry.size, QImage::Format_ARGB32);
            image.fill(entry.colour);
            // Qt writes one 32-bit entry a file: its directory entry and data are taken over.
            const QByteArray single = encoded(image, "ico");
            const quint32 length = quint32(single[14] & 0xFF) | quint32(single[15] & 0xFF) << 8 |
                                   quint32(single[16] & 0xFF) << 16 | quint32(single[17] & 0xFF) << 24;
            bytes = single.mid(22, length);
            directory += single.mid(6, 12);
        }
        directory += littleEndian32(quint32(dataStart + data.size()));
        data += bytes;
    }
    return directory + data;
}

// An ICNS file of PNG entries, each its own colour, in the order given.
QByteArray icnsFile(const std::vector<std::pair<int, QRgb>>& entries) {
    QByteArray blocks;
    for (const auto& [size, colour] : entries) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colour);
        // Qt writes a header, a table of contents, then the one entry's block.
        blocks += encoded(image, "icns").mid(24);
    }
    const quint32 length = quint32(blocks.size()) + 8;
    return QByteArray("icns") + bigEndian16(int(length >> 16)) + bigEndian16(int(length & 0xFFFF)) + blocks;
}

TEST_F(PhotoTest, IconsShowTheirLargestEntry) {
    const std::vector<IconEntry> entries = {{16, kRed}, {256, kBlue}, {32, kGreen}};
    struct Case {
        const char* name;
        QByteArray bytes;
        QRgb expected;
    };
    const Case cases[] = {
        {"icon.ico", iconFile(entries, false), kBlue},
        {"pointer.cur", iconFile(entries, true), kBlue},
        {"icon.icns", icnsFile({{16, kRed}, {128, kBlue}, {64, kGreen}}), kBlue},
        // Of two entries of one size, the deeper colour, wherever it stands.
        {"deep-first.ico", iconFile({{32, kGreen}, {32, kRed, true}}, false), kGreen},
        {"deep-last.ico", iconFile({{32, kRed, true}, {32, kGreen}, {16, kBlue}}, false), kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ham::Frame frame = Picture::load(write(c.name, c.bytes)).frame();
        expectColourNear(frame.at(10, 10), c.expected, 0);
        expectColourNear(frame.at(400, 1100), c.expected, 0);
    }
}

// Downloads are often saved under another format's extension.
TEST_F(PhotoTest, PictureUnderAnotherExtensionIsReadAsWhatItHolds) {
    const QImage quadrants = uprightQuadrants(40, 96);
    struct Case {
        const char* name;
        QByteArray bytes;
        int tolerance;
    };
    const Case cases[] = {
        {"png.jpg", encoded(quadrants, "png"), 0},
        {"jpeg.png", encoded(quadrants, "jpeg"), 12},
        {"tiff.jpeg", encoded(quadrants, "tiff"), 0},
        {"ppm.gif", encoded(quadrants, "ppm"), 0},
        {"png.bmp", encoded(quadrants, "png"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = Picture::load(write(c.name, c.bytes));
        EXPECT_FALSE(picture.isBitmap());
        expectUprightQuadrants(picture.frame(), c.tolerance);
    }

    // A GIF (Qt writes none: the committed one) read under .png.
    ASSERT_TRUE(QFile::copy(QStringLiteral(HAMCONV_TEST_DATA_DIR "/quadrants.gif"), path("gif.png")));
    EXPECT_EQ(Picture::load(path("gif.png")).frame().at(10, 10), ham::colourValue(255, 0, 0));

    // A bitmap so found is read 1:1, as without an extension.
    const QImage noise = test::noiseImage(30, 20, 9);
    const Picture bitmap = Picture::load(write("bitmap.png", encoded(noise, "bmp")));
    EXPECT_TRUE(bitmap.isBitmap());
    EXPECT_EQ(bitmap.frame().at(29, 19), test::colourValueOf(noise, 29, 19));
    EXPECT_EQ(bitmap.frame().at(30, 0), ham::kOutsidePicture);
}

TEST_F(PhotoTest, ContentOfNoAcceptedFormatIsNamed) {
    // Told by Qt's plugins, once the extension's decoder has failed.
    write("photo.jpg", encoded(uprightQuadrants(16, 16), "wbmp"));
    EXPECT_EQ(loadError("photo.jpg"), "Unable to read image data (the file holds a WBMP picture)");
    write("photo.bmp", encoded(uprightQuadrants(16, 16), "wbmp"));
    EXPECT_EQ(loadError("photo.bmp"), "Not a BMP file (the file holds a WBMP picture)");
    // Told by their signatures, whatever the extension's decoder would say.
    const QByteArray psd = QByteArray("8BPS\0\x01", 6) + QByteArray(40, '\0');
    write("layers.bmp", psd);
    EXPECT_EQ(loadError("layers.bmp"), "Unknown picture format (the file holds a PSD picture)");
    // Content no decoder knows: the decoder's message alone.
    write("noise.png", QByteArray(64, '\x33'));
    EXPECT_FALSE(loadError("noise.png").isEmpty());
    EXPECT_FALSE(loadError("noise.png").contains("the file holds"));
}

// The decoder's own reason joins our message.
TEST_F(PhotoTest, DecoderReasonJoinsTheMessage) {
    const QByteArray png = encoded(test::noiseImage(64, 64, 10), "png");
    write("cut.png", png.left(png.size() / 2));
    EXPECT_EQ(loadError("cut.png"), "Unable to read image data (libpng: Read Error)");

    const QByteArray jpeg = encoded(uprightQuadrants(16, 16), "jpeg");
    write("header.jpg", jpeg.left(20));
    EXPECT_EQ(loadError("header.jpg"), "Unable to read image data (libjpeg: JPEG datastream contains no image)");

    const QByteArray tiff = encoded(uprightQuadrants(16, 16), "tiff");
    write("cut.tif", tiff.left(12));
    const QString tiffError = loadError("cut.tif");
    EXPECT_TRUE(tiffError.startsWith("Unable to read image data (libtiff: ")) << tiffError.toStdString();
}

// A JPEG whose rows are all there converts, whatever its end looks like;
// one that stops before its last rows is refused.
TEST_F(PhotoTest, JpegCutShortIsRefused) {
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, (x / 8 + y / 8) % 2 ? 200 : 20));
        }
    }
    const QByteArray jpeg = encoded(image, "jpeg", 90);
    ASSERT_EQ(jpeg.right(2), QByteArray("\xFF\xD9"));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
    };
    const Case cases[] = {
        {"whole.jpg", jpeg, true},
        {"no-end-marker.jpg", jpeg.chopped(2), true},
        {"half-end-marker.jpg", jpeg.chopped(1), true},
        {"trailing-junk.jpg", jpeg + QByteArray(300, 'x'), true},
        {"junk-before-end.jpg", jpeg.chopped(2) + "junk\xFF\xD9", true},
        {"half.jpg", jpeg.left(jpeg.size() / 2), false},
        {"last-rows-missing.jpg", jpeg.chopped(60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        EXPECT_EQ(loadError(c.name), c.whole ? QString() : QStringLiteral("Damaged picture: the data is cut short"));
    }
}

// A GIF of a picture in four colours, coded plainly: the code table is started
// over every two pixels, so every code is 3 bits and stands for one pixel.
QByteArray plainGif(const QImage& image) {
    const QRgb palette[] = {kRed, kGreen, kBlue, kWhite};
    QByteArray gif = QByteArray("GIF89a") + littleEndian16(image.width()) + littleEndian16(image.height()) +
                     QByteArray("\x81\0\0", 3);
    for (const QRgb colour : palette) {
        gif += char(qRed(colour)) + QByteArray(1, char(qGreen(colour))) + char(qBlue(colour));
    }
    gif += QByteArray(1, '\x2C') + QByteArray(4, '\0') + littleEndian16(image.width()) +
           littleEndian16(image.height()) + QByteArray(1, '\0') + QByteArray(1, '\x02');
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            data += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    int pixel = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x, ++pixel) {
            if (pixel % 2 == 0) {
                put(4);  // clear
            }
            put(int(std::find(std::begin(palette), std::end(palette), image.pixel(x, y)) - std::begin(palette)));
        }
    }
    put(5);  // end
    if (count > 0) {
        data += char(bits & 0xFF);
    }
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size()) + block;
    }
    return gif + QByteArray(1, '\0') + QByteArray(1, '\x3B');
}

TEST_F(PhotoTest, GifCutShortIsRefused) {
    const QByteArray gif = plainGif(uprightQuadrants(64, 64));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
    };
    const Case cases[] = {
        {"whole.gif", gif, true},
        {"no-trailer.gif", gif.chopped(1), true},
        {"no-terminator.gif", gif.chopped(2), true},
        {"half.gif", gif.left(gif.size() / 2), false},
        {"last-pixels-missing.gif", gif.chopped(6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        EXPECT_EQ(loadError(c.name), c.whole ? QString() : QStringLiteral("Damaged picture: the data is cut short"));
    }
    expectUprightQuadrants(Picture::load(path("whole.gif")).frame(), 0);
}

// The check on a GIF coded by another program, with a growing code table.
TEST(GifCheckTest, FindsWhereTheFirstPictureIsCutShort) {
    const QByteArray gif = test::readFile(QStringLiteral(HAMCONV_TEST_DATA_DIR "/quadrants.gif"));
    ASSERT_EQ(gif.right(1), QByteArray(";"));
    const auto cutShort = [&gif](qsizetype bytes) { return gifCutShort(test::asBytes(gif.left(bytes))); };
    EXPECT_FALSE(cutShort(gif.size()));
    EXPECT_FALSE(cutShort(gif.size() - 1));  // no trailer
    EXPECT_FALSE(cutShort(gif.size() - 2));  // no terminator either
    EXPECT_TRUE(cutShort(gif.size() / 2 + 10));
    EXPECT_TRUE(cutShort(gif.size() - 8));
    const qsizetype picture = gif.indexOf(QByteArray("\0,", 2)) + 1;  // after the extensions
    EXPECT_TRUE(cutShort(picture));
    EXPECT_TRUE(cutShort(picture + 5));
    EXPECT_FALSE(gifCutShort(test::asBytes("not a GIF at all")));
}

// Only our own line reaches stderr, with the decoder's reason in it, each
// picture's own when several decode at once.
TEST_F(PhotoTest, CommandLinePrintsTheReasonAndNothingElse) {
    const QByteArray png = encoded(test::noiseImage(64, 64, 11), "png");
    const QString cutPng = write("cut.png", png.left(png.size() / 2));
    const QByteArray jpeg = encoded(uprightQuadrants(64, 64), "jpeg");
    const QString headerJpeg = write("header.jpg", jpeg.left(20));
    // Converts, though libjpeg warns about the junk.
    const QString junkJpeg = write("junk.jpg", jpeg.chopped(2) + "junk\xFF\xD9");
    const QString tiff = write("cut.tif", encoded(uprightQuadrants(16, 16), "tiff").left(12));

    for (const QStringList& options : {QStringList{"--quiet"}, QStringList{"--jobs", "2"}}) {
        const test::CliResult result =
            test::runCli(QStringList{"convert"} + options + QStringList{cutPng, headerJpeg, junkJpeg, tiff});
        EXPECT_EQ(result.exitCode, 1);
        QStringList lines = result.err.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        ASSERT_EQ(lines.size(), 3) << result.err.toStdString();
        const QString failed = QStringLiteral("hamconv-cli: %1: Unable to read image data (%2");
        EXPECT_EQ(lines[0].toStdString(), failed.arg(cutPng, "libpng: Read Error)").toStdString());
        // libtiff says several things about a header cut short; the last of them is the reason.
        EXPECT_TRUE(lines[1].startsWith(failed.arg(tiff, "libtiff: "))) << lines[1].toStdString();
        EXPECT_EQ(lines[2].toStdString(),
                  failed.arg(headerJpeg, "libjpeg: JPEG datastream contains no image)").toStdString());
        EXPECT_TRUE(QFile::exists(junkJpeg + ".ham"));
    }
}

}  // namespace
}  // namespace hamconv
