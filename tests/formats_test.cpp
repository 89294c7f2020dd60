// Pictures in the newer formats (WebP, HEIF, AVIF, JPEG XL), made by general
// encoders (tests/data/formats/make.sh), and the misreads of phone photos:
// profiles through every orientation, CMYK with a profile, PNG eXIf and gAMA.

#include "conversion/measuring/picture_measures.h"
#include "conversion/reading/picture.h"
#include "tests/fixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <cctype>
#include <cmath>
#include <numbers>
#include <ostream>

namespace hamconv {
namespace {

constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu,
               kBlack = 0xFF000000u;

QString dataFile(const char* name) { return QStringLiteral(HAMCONV_TEST_DATA_DIR "/formats/") + QLatin1String(name); }

void expectColourNear(ham::ColourValue got, QRgb expected, int tolerance) {
    EXPECT_NEAR(ham::redOf(got), qRed(expected), tolerance);
    EXPECT_NEAR(ham::greenOf(got), qGreen(expected), tolerance);
    EXPECT_NEAR(ham::blueOf(got), qBlue(expected), tolerance);
}

// The colours at the centres of the frame's quadrants: top left, top right, bottom left, bottom right.
struct Quadrants {
    QRgb topLeft, topRight, bottomLeft, bottomRight;
};
constexpr Quadrants kUpright = {kRed, kGreen, kBlue, kWhite};

void expectQuadrants(const ham::Frame& frame, const Quadrants& expected, int tolerance) {
    const int x0 = ham::kFrameWidth / 4, x1 = 3 * ham::kFrameWidth / 4;
    const int y0 = ham::kFrameHeight / 4, y1 = 3 * ham::kFrameHeight / 4;
    SCOPED_TRACE("top left");
    expectColourNear(frame.at(x0, y0), expected.topLeft, tolerance);
    SCOPED_TRACE("top right");
    expectColourNear(frame.at(x1, y0), expected.topRight, tolerance);
    SCOPED_TRACE("bottom left");
    expectColourNear(frame.at(x0, y1), expected.bottomLeft, tolerance);
    SCOPED_TRACE("bottom right");
    expectColourNear(frame.at(x1, y1), expected.bottomRight, tolerance);
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 100)) << format;
    return bytes;
}

QByteArray bigEndian16(int v) { return QByteArray{} + char(v >> 8) + char(v); }

// TIFF-structured EXIF data holding only the orientation; JPEGs put "Exif\0\0" before it.
using test::storedFor;
using test::uprightQuadrants;

QByteArray exifOrientation(int orientation) {
    return QByteArray("MM\0\x2A\0\0\0\x08", 8) + bigEndian16(1) + bigEndian16(0x0112) + bigEndian16(3) +
           QByteArray("\0\0\0\x01", 4) + bigEndian16(orientation) + QByteArray(2, '\0') + QByteArray(4, '\0');
}

// A PNG with chunks put right after its header.
QByteArray pngWith(const QByteArray& png, const QByteArray& chunks) {
    const int afterHeader = 8 + 25;  // signature, IHDR
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

class FormatsTest : public testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) { return test::writeFileIn(dir_, name, bytes); }
    static QString loadError(const QString& path) { return test::loadError(path); }
    QTemporaryDir dir_;
};

// ---- The committed pictures of each new format.

struct FormatCase {
    const char* file;
    Quadrants expected;
    int tolerance;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

class FormatFileTest : public FormatsTest, public testing::WithParamInterface<FormatCase> {};

// Transparent parts show black, as over the frame's black.
constexpr Quadrants kLeftTransparent = {kBlack, kGreen, kBlack, kWhite};
constexpr Quadrants kAllRed = {kRed, kRed, kRed, kRed};

const FormatCase kFormatCases[] = {
    {"lossy.webp", kUpright, 12},           {"lossless.webp", kUpright, 0},
    {"alpha.webp", kLeftTransparent, 0},    {"animated.webp", kUpright, 0},
    {"orientation-6.webp", kUpright, 0},    {"plain.heic", kUpright, 12},
    {"alpha.heic", kLeftTransparent, 12},   {"deep-10.heic", kUpright, 12},
    {"plain.avif", kUpright, 12},           {"deep-10.avif", kUpright, 12},
    {"deep-12.avif", kUpright, 12},         {"alpha.avif", kLeftTransparent, 12},
    {"irot.avif", kUpright, 12},            {"imir.avif", kUpright, 12},
    {"p3-red.avif", kAllRed, 2},            {"lossless.jxl", kUpright, 0},
    {"lossy.jxl", kUpright, 12},            {"alpha.jxl", kLeftTransparent, 0},
    {"deep-16.jxl", kUpright, 0},           {"recompressed-jpeg.jxl", kUpright, 12},
    {"animated.jxl", kUpright, 0},          {"animated.avif", kUpright, 12},
};

TEST_P(FormatFileTest, ShowsItsUprightPicture) {
    const FormatCase& c = GetParam();
    expectQuadrants(Picture::load(dataFile(c.file)).frame(), c.expected, c.tolerance);
}

// Under another format's extension, or none, the picture is read as what it holds.
TEST_P(FormatFileTest, IsReadAsWhatItHoldsWhateverItsName) {
    const FormatCase& c = GetParam();
    const QByteArray bytes = test::readFile(dataFile(c.file));
    const ham::Frame expected = Picture::load(dataFile(c.file)).frame();
    for (const char* name : {"photo.jpg", "photo.png", "photo.heic", "photo.jxl", "photo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Picture::load(write(QLatin1String(name), bytes)).frame(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FormatFileTest, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST_F(FormatsTest, EveryExtensionOfTheNewFormatsIsRead) {
    const QByteArray heic = test::readFile(dataFile("plain.heic"));
    for (const char* name : {"a.heic", "a.HEIF", "a.avif", "a.webp", "a.jxl"}) {
        SCOPED_TRACE(name);
        expectQuadrants(Picture::load(write(QLatin1String(name), heic)).frame(), kUpright, 12);
    }
}

// ---- Damaged files and formats that are recognised but not read.

TEST_F(FormatsTest, CutShortFilesAreRefused) {
    for (const char* file : {"plain.heic", "plain.avif", "lossy.jxl", "lossy.webp"}) {
        SCOPED_TRACE(file);
        const QByteArray bytes = test::readFile(dataFile(file));
        const QString path = write(QStringLiteral("cut-") + QLatin1String(file), bytes.left(bytes.size() * 2 / 3));
        EXPECT_FALSE(loadError(path).isEmpty());
    }
    const QByteArray jxl = test::readFile(dataFile("lossy.jxl"));
    EXPECT_EQ(loadError(write("cut.jxl", jxl.left(jxl.size() - 40))).toStdString(),
              "Damaged picture: the data is cut short");
    // A HEIF property cut short inside the file: the box it breaks is named, not a missing meta box.
    QByteArray heic = test::readFile(dataFile("plain.heic"));
    const qsizetype at = heic.indexOf("hvcC") - 4;
    ASSERT_GT(at, 0);
    heic[at + 3] = static_cast<char>(heic[at + 3] - 10);
    EXPECT_EQ(loadError(write("cut-hvcc.heic", heic)).toStdString(),
              "Damaged picture: its ipco box breaks off after its hvcC box");
}

TEST_F(FormatsTest, RecognisedFormatsThatAreNotReadAreNamed) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* held;
    };
    const Case cases[] = {
        {"layers.psd", QByteArray("8BPS\0\x01", 6) + QByteArray(40, '\0'), "a PSD"},
        {"scan.jpg", QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12) + QByteArray(40, '\0'), "a JPEG 2000"},
        {"render.png", QByteArray("\x76\x2F\x31\x01", 4) + QByteArray(40, '\0'), "an OpenEXR"},
        {"sprite", QByteArray("qoif", 4) + QByteArray(40, '\0'), "a QOI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = loadError(write(QLatin1String(c.name), c.bytes));
        if (QByteArray(c.name).endsWith(".psd")) {
            EXPECT_EQ(message.toStdString(), "Unknown picture extension");
        } else {
            EXPECT_EQ(message.toStdString(), std::string("Unknown picture format (the file holds ") + c.held + " picture)");
        }
    }
}

// ---- Colour profiles through every orientation: Qt drops the profile of a picture it turns by a quarter.

class ProfileOrientationTest : public FormatsTest, public testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(ProfileOrientationTest, P3RedIsSRgbRedAfterTheTurn) {
    const auto [format, orientation] = GetParam();
    // P3's pure red, stored as (234, 51, 35), next to white to see where it lands.
    QImage upright(40, 96, QImage::Format_RGB32);
    upright.fill(kWhite);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 20; ++x) {
            upright.setPixel(x, y, qRgb(234, 51, 35));
        }
    }
    upright.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage stored = storedFor(upright, orientation);
    QString path;
    if (QByteArray(format) == "jpeg") {
        const QByteArray jpeg = encoded(stored, "jpeg");
        const QByteArray exif = QByteArray("Exif\0\0", 6) + exifOrientation(orientation);
        path = write("p3.jpg", jpeg.left(2) + "\xFF\xE1" + bigEndian16(int(exif.size()) + 2) + exif + jpeg.mid(2));
    } else if (QByteArray(format) == "webp") {
        // Qt writes the profile in an extended file (VP8X): its EXIF flag set and an EXIF chunk added.
        QByteArray webp = encoded(stored, "webp");
        ASSERT_EQ(webp.mid(12, 4), "VP8X");
        webp[20] = char(webp[20] | 0x08);
        const QByteArray exif = exifOrientation(orientation);
        webp += QByteArray("EXIF") + char(exif.size()) + QByteArray(3, '\0') + exif;
        const quint32 riffSize = quint32(webp.size() - 8);
        for (int i = 0; i < 4; ++i) {
            webp[4 + i] = char(riffSize >> (8 * i));
        }
        path = write("p3.webp", webp);
    } else if (QByteArray(format) == "png") {
        const QByteArray exif = exifOrientation(orientation);
        path = write("p3.png", pngWith(encoded(stored, "png"), test::pngChunk("eXIf", exif)));
    } else {
        path = dir_.filePath("p3.tif");
        QImageWriter writer(path, "tiff");
        constexpr QImageIOHandler::Transformation kByOrientation[] = {
            QImageIOHandler::TransformationNone,          QImageIOHandler::TransformationMirror,
            QImageIOHandler::TransformationRotate180,     QImageIOHandler::TransformationFlip,
            QImageIOHandler::TransformationFlipAndRotate90, QImageIOHandler::TransformationRotate90,
            QImageIOHandler::TransformationMirrorAndRotate90, QImageIOHandler::TransformationRotate270,
        };
        writer.setTransformation(kByOrientation[orientation - 1]);
        ASSERT_TRUE(writer.write(stored));
    }
    expectQuadrants(Picture::load(path).frame(), {kRed, kWhite, kWhite, kWhite}, 2);
}

INSTANTIATE_TEST_SUITE_P(EightOrientations, ProfileOrientationTest,
                         testing::Combine(testing::Values("jpeg", "tiff", "png", "webp"), testing::Range(1, 9)));

// ---- PNG eXIf orientation and gAMA.

// HDR signals and wide-gamut colour, as each format tags them, against the SDR
// picture they were made from (tests/data/formats/make_hdr.py): reference white
// at white, BT.2020 and Display P3 brought to sRGB, and a highlight of five
// times reference white shown white. Lossy files lose some of their own.
struct HdrCase {
    const char* file;
    const char* reference;
    double leastPsnr;
};
class HdrTest : public testing::TestWithParam<HdrCase> {};

TEST_P(HdrTest, LooksAsItsSdrRendering) {
    const HdrCase& c = GetParam();
    const ham::Frame reference = Picture::load(dataFile(c.reference)).frame();
    const ham::Frame frame = Picture::load(dataFile(c.file)).frame();
    EXPECT_GE(ham::measuresBetween(reference, frame).psnr, c.leastPsnr);
}

constexpr HdrCase kHdrCases[] = {
    {"pq-bt2020.png", "hdr-reference.png", 45},    {"hlg-bt2020.png", "hdr-reference.png", 45},
    {"p3-cicp.png", "p3-reference.png", 45},       {"pq.avif", "hdr-reference.png", 40},
    {"hlg.avif", "hdr-reference.png", 40},         {"pq-lossless.jxl", "hdr-reference.png", 45},
    {"hlg-lossless.jxl", "hdr-reference.png", 45}, {"pq-lossy.jxl", "hdr-reference.png", 30},
};
INSTANTIATE_TEST_SUITE_P(Files, HdrTest, testing::ValuesIn(kHdrCases),
                         [](const testing::TestParamInfo<HdrCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// ---- HDR highlights: brought down from the peak the file declares, keeping their hue.

// Linear sRGB, reference white at 1.
using LinearRgb = std::array<double, 3>;

LinearRgb times(double k, const LinearRgb& c) { return {k * c[0], k * c[1], k * c[2]}; }

int sRgb8(double linear) {
    const double c = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

ham::ColourValue sdrOf(const LinearRgb& c) { return ham::colourValue(sRgb8(c[0]), sRgb8(c[1]), sRgb8(c[2])); }

// A PQ signal, 0 to 1, of a level in cd/m2 (SMPTE ST 2084).
double pqSignal(double nits) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// The 16-bit PQ samples, in BT.2020 (BT.2087's matrix), of a linear sRGB colour, white at 203 cd/m2.
std::array<quint16, 3> pqSamples(const LinearRgb& c) {
    constexpr double k709To2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
    std::array<quint16, 3> samples{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double light = k709To2020[i][0] * c[0] + k709To2020[i][1] * c[1] + k709To2020[i][2] * c[2];
        samples[i] = static_cast<quint16>(std::lround(pqSignal(std::max(light, 0.0) * 203) * 65535));
    }
    return samples;
}

// Patches of 8 x 8 pixels, one a colour, as a 16-bit PQ PNG in BT.2020 tagged by cICP, with further chunks.
QByteArray pqPatches(const std::vector<LinearRgb>& colours, const QByteArray& chunks = {}) {
    QImage image(8 * static_cast<int>(colours.size()), 8, QImage::Format_RGBX64);
    for (int x = 0; x < image.width(); ++x) {
        const auto samples = pqSamples(colours[static_cast<std::size_t>(x / 8)]);
        for (int y = 0; y < 8; ++y) {
            reinterpret_cast<QRgba64*>(image.scanLine(y))[x] = QRgba64::fromRgba64(samples[0], samples[1], samples[2], 65535);
        }
    }
    return pngWith(encoded(image, "png"), test::pngChunk("cICP", QByteArray("\x09\x10\x00\x01", 4)) + chunks);
}

// The colour shown at the centre of each patch.
std::vector<ham::ColourValue> shownPatches(const QString& path) {
    const QImage image = Picture::decode(path).image.convertToFormat(QImage::Format_RGB32);
    std::vector<ham::ColourValue> colours;
    for (int x = 4; x < image.width(); x += 8) {
        const QRgb pixel = image.pixel(x, 4);
        colours.push_back(ham::colourValue(qRed(pixel), qGreen(pixel), qBlue(pixel)));
    }
    return colours;
}

QByteArray bigEndian32(quint32 value) {
    return QByteArray{} + char(value >> 24) + char(value >> 16) + char(value >> 8) + char(value);
}

// PNG's HDR peaks, in units of 1/10000 cd/m2: cLLi's content light level, mDCv's mastering display peak.
QByteArray contentLightChunk(double nits) {
    return test::pngChunk("cLLi", bigEndian32(static_cast<quint32>(nits * 10000)) + bigEndian32(0));
}
QByteArray masteringDisplayChunk(double nits) {
    return test::pngChunk("mDCv", QByteArray(16, '\x10') + bigEndian32(static_cast<quint32>(nits * 10000)) +
                                      bigEndian32(50));
}

// sRGB's red, green and orange (255, 128, 0).
constexpr LinearRgb kLinearRed{1, 0, 0}, kLinearGreen{0, 1, 0}, kLinearOrange{1, 0.2158605, 0};

// What was wrong: a colour past reference white came out white or pale. Its
// hue stays now, and so does much of its chroma.
TEST_F(FormatsTest, HdrHighlightsKeepTheirHue) {
    const auto hueAndChroma = [](ham::ColourValue colour) {
        const ham::Lab lab = ham::labOf(colour);
        return std::pair{std::atan2(lab.b, lab.a) * 180 / std::numbers::pi, std::hypot(lab.a, lab.b)};
    };
    for (const LinearRgb& colour : std::vector<LinearRgb>{kLinearRed, kLinearGreen, kLinearOrange}) {
        const auto [hue, chroma] = hueAndChroma(sdrOf(colour));
        for (const ham::ColourValue shown : shownPatches(write("bright.png", pqPatches({times(2, colour), times(4, colour)})))) {
            SCOPED_TRACE(testing::Message() << ham::redOf(shown) << "," << ham::greenOf(shown) << "," << ham::blueOf(shown));
            const auto [shownHue, shownChroma] = hueAndChroma(shown);
            EXPECT_NEAR(shownHue, hue, 6);
            EXPECT_GT(shownChroma, chroma / 2);
        }
    }
}

// The peak each PNG chunk declares, against the highlights it maps: believed
// above reference white and below PQ's ceiling, cLLi before mDCv. Whatever the
// peak, levels up to white stay as SDR shows them.
TEST_F(FormatsTest, HdrHighlightsFollowTheDeclaredPeakAndWhiteStays) {
    const std::vector<LinearRgb> belowWhite{{0.1, 0.1, 0.1}, {0.1, 0.02, 0.01}, {0.8, 0.8, 0.8}, {0.9, 0.6, 0.3}, {1, 1, 1}};
    std::vector<LinearRgb> patches = belowWhite;
    for (const LinearRgb& bright : std::vector<LinearRgb>{times(4, kLinearOrange), times(4, kLinearGreen)}) {
        patches.push_back(bright);
    }
    const auto shown = [&](const QByteArray& chunks) { return shownPatches(write("peak.png", pqPatches(patches, chunks))); };
    const std::vector<ham::ColourValue> at1000 = shown({});
    for (std::size_t i = 0; i < belowWhite.size(); ++i) {
        EXPECT_EQ(at1000[i], sdrOf(belowWhite[i])) << i;
    }
    struct PeakCase {
        const char* name;
        QByteArray chunks;
        std::vector<ham::ColourValue> shownAs;
    };
    const std::vector<ham::ColourValue> at400 = shown(contentLightChunk(400)), at4000 = shown(contentLightChunk(4000));
    const PeakCase cases[] = {
        {"mastering display 400", masteringDisplayChunk(400), at400},
        {"content light before mastering display", contentLightChunk(400) + masteringDisplayChunk(4000), at400},
        {"content light 1000", contentLightChunk(1000), at1000},
        {"content light 0, as unknown", contentLightChunk(0), at1000},
        {"content light 150, below white", contentLightChunk(150), at1000},
        {"content light 10000, PQ's ceiling", contentLightChunk(10000), at1000},
        {"content light 50000, past it", contentLightChunk(50000), at1000},
    };
    for (const PeakCase& c : cases) {
        EXPECT_EQ(shown(c.chunks), c.shownAs) << c.name;
    }
    // The brighter the source's peak, the more a highlight is brought down; white and below stay.
    for (std::size_t i = 0; i < patches.size(); ++i) {
        SCOPED_TRACE(i);
        const double l400 = ham::labOf(at400[i]).l, l1000 = ham::labOf(at1000[i]).l, l4000 = ham::labOf(at4000[i]).l;
        if (i < belowWhite.size()) {
            EXPECT_EQ(at400[i], at1000[i]);
            EXPECT_EQ(at4000[i], at1000[i]);
        } else {
            EXPECT_GT(l400, l1000);
            EXPECT_GT(l1000, l4000);
        }
    }
}

// A 10-bit HEIC of the patches at full quality, BT.2020 PQ in its nclx colour,
// with a content light level and a mastering display peak (0 for none), as
// libheif writes them.
QByteArray pqHeic(const std::vector<LinearRgb>& colours, int contentLight, double masteringPeak) {
    const int width = 8 * static_cast<int>(colours.size()), height = 8;
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 10);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint16_t*>(plane + y * stride);
        for (int x = 0; x < width; ++x) {
            const auto samples = pqSamples(colours[static_cast<std::size_t>(x / 8)]);
            for (int c = 0; c < 3; ++c) {
                line[3 * x + c] = static_cast<std::uint16_t>((samples[static_cast<std::size_t>(c)] * 1023u + 32767) / 65535);
            }
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    nclx->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    if (contentLight > 0) {
        const heif_content_light_level level{static_cast<std::uint16_t>(contentLight), 0};
        heif_image_set_content_light_level(image, &level);
    }
    if (masteringPeak > 0) {
        // BT.2020's primaries and D65 in units of 0.00002, the luminances in units of 0.0001 cd/m2.
        const heif_mastering_display_colour_volume volume{
            {35400, 8500, 6550}, {14600, 39850, 2300}, 15635, 16450, static_cast<std::uint32_t>(masteringPeak * 10000), 50};
        heif_image_set_mastering_display_colour_volume(image, &volume);
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 100);
    heif_encoder_set_parameter_string(encoder, "chroma", "444");
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->output_nclx_profile = nclx;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;  // its default leaves the nclx colour out
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code, heif_error_Ok);
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(context, &writer, &bytes);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(context);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    return bytes;
}

// The peak as HEIF (clli, mdcv) and JPEG XL (its intensity target) declare it,
// against the same peak declared by PNG.
TEST_F(FormatsTest, HdrPeakAsEachFormatDeclaresIt) {
    const std::vector<LinearRgb> patches{times(4, kLinearOrange), times(4, kLinearGreen), {0.8, 0.8, 0.8}};
    const auto pngAt = [&](double peak) {
        return shownPatches(write("patches.png", pqPatches(patches, peak > 0 ? contentLightChunk(peak) : QByteArray{})));
    };
    struct Case {
        const char* name;
        int contentLight;
        double masteringPeak;
        double peak;
    };
    const Case cases[] = {{"none", 0, 0, 0},
                          {"content light", 4000, 0, 4000},
                          {"mastering display", 0, 4000, 4000},
                          {"content light first", 400, 4000, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ham::ColourValue> heic = shownPatches(write("patches.heic", pqHeic(patches, c.contentLight, c.masteringPeak)));
        const std::vector<ham::ColourValue> png = pngAt(c.peak);
        ASSERT_EQ(heic.size(), png.size());
        for (std::size_t i = 0; i < png.size(); ++i) {
            EXPECT_LE(ham::ciede2000(heic[i], png[i]), 1.5) << i;  // the samples lose 6 bits on the way
        }
    }
    // JPEG XL's intensity target: pq-highlights.png's patches at 4000 cd/m2 (libjxl writes 10000, PQ's
    // ceiling, where it is told none).
    const QByteArray highlights = test::readFile(dataFile("pq-highlights.png"));
    const std::vector<ham::ColourValue> jxl = shownPatches(dataFile("pq-highlights-4000.jxl"));
    EXPECT_EQ(jxl, shownPatches(write("at4000.png", pngWith(highlights, contentLightChunk(4000)))));
    EXPECT_NE(jxl, shownPatches(dataFile("pq-highlights.png")));
}

// A cICP chunk is read before the chunks Qt reads: the same pixels without it are another picture.
TEST_F(FormatsTest, PngCicpDecidesTheColour) {
    const QByteArray tagged = test::readFile(dataFile("pq-bt2020.png"));
    const qsizetype at = tagged.indexOf("cICP") - 4;
    ASSERT_GT(at, 0);
    QByteArray untagged = tagged;
    untagged.remove(at, 4 + 4 + 4 + 4);
    QTemporaryDir dir;
    const ham::Frame reference = Picture::load(dataFile("hdr-reference.png")).frame();
    const ham::Frame plain = Picture::load(test::writeFileIn(dir, "plain.png", untagged)).frame();
    EXPECT_LT(ham::measuresBetween(reference, plain).psnr, 20);
}

// An animated PNG shows its first frame, as APNG viewers do: its default image
// where that is the first frame, otherwise the frame after it.
TEST_F(FormatsTest, AnimatedPngShowsItsFirstFrame) {
    const auto big = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const auto idatOf = [](const QByteArray& png) {  // the data of every IDAT, as one
        QByteArray data;
        for (qsizetype at = png.indexOf("IDAT") - 4; at >= 0; at = png.indexOf("IDAT", at + 8) - 4) {
            const quint32 length = quint32(quint8(png[at])) << 24 | quint32(quint8(png[at + 1])) << 16 |
                                   quint32(quint8(png[at + 2])) << 8 | quint8(png[at + 3]);
            data += png.mid(at + 8, length);
        }
        return data;
    };
    QImage red(40, 96, QImage::Format_RGB32), blue(40, 96, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QByteArray redPng = encoded(red, "png");
    const QByteArray header = redPng.left(8 + 25);  // signature and IHDR
    const auto control = [&](quint32 sequence) {
        return test::pngChunk("fcTL", big(sequence) + big(40) + big(96) + big(0) + big(0) + QByteArray("\0\1\0\1\0\0", 6));
    };
    const QByteArray actl = test::pngChunk("acTL", big(1) + big(0));
    const QByteArray frame = test::pngChunk("fdAT", big(1) + idatOf(encoded(blue, "png")));
    const QByteArray end = test::pngChunk("IEND", {});
    const QByteArray defaultIsFirst = header + actl + control(0) + test::pngChunk("IDAT", idatOf(redPng)) + end;
    const QByteArray defaultApart = header + actl + test::pngChunk("IDAT", idatOf(redPng)) + control(0) + frame + end;
    EXPECT_EQ(Picture::load(write("first.png", defaultIsFirst)).frame().at(10, 10) & 0xFFFFFF, 0x0000FFu);  // red
    EXPECT_EQ(Picture::load(write("apart.png", defaultApart)).frame().at(10, 10) & 0xFFFFFF, 0xFF0000u);   // blue
}

TEST_F(FormatsTest, PngExifOrientationTurnsThePicture) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QByteArray png = encoded(storedFor(uprightQuadrants(40, 96), orientation), "png");
        // Where the writer put it: before the pixels, or after them as some tools do.
        const QByteArray before = pngWith(png, test::pngChunk("eXIf", exifOrientation(orientation)));
        const QByteArray after =
            png.left(png.size() - 12) + test::pngChunk("eXIf", exifOrientation(orientation)) + png.right(12);
        expectQuadrants(Picture::load(write("before.png", before)).frame(), kUpright, 0);
        expectQuadrants(Picture::load(write("after.png", after)).frame(), kUpright, 0);
    }
}

// gAMA 1/2.2 is what sRGB writers store for decoders that know no sRGB chunk: shadows stay as stored.
TEST_F(FormatsTest, PngGammaOfSRgbIsSRgb) {
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(qRgb(20, 20, 20));
    const QByteArray png = encoded(grey, "png");
    const auto gamma = [](quint32 g) {
        return test::pngChunk("gAMA", QByteArray{} + char(g >> 24) + char(g >> 16) + char(g >> 8) + char(g));
    };
    const auto chromaticities = [](std::initializer_list<quint32> values) {
        QByteArray data;
        for (const quint32 v : values) {
            data += QByteArray{} + char(v >> 24) + char(v >> 16) + char(v >> 8) + char(v);
        }
        return test::pngChunk("cHRM", data);
    };
    const QByteArray sRgbChromaticities = chromaticities({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
    const QByteArray otherChromaticities = chromaticities({31270, 32900, 73470, 26530, 15960, 84040, 3660, 100});
    const auto shown = [&](const QByteArray& chunks) {
        return ham::redOf(Picture::load(write("grey.png", pngWith(png, chunks))).frame().at(100, 100));
    };
    EXPECT_EQ(shown(gamma(45455)), 20);
    EXPECT_EQ(shown(gamma(45454)), 20);
    EXPECT_EQ(shown(gamma(45455) + sRgbChromaticities), 20);
    // A pure 2.2 curve darkens the shadows: 20 shows as about 12.
    EXPECT_LT(shown(gamma(45000)), 17);
    EXPECT_NE(shown(gamma(45455) + otherChromaticities), 20);
}

// ---- CMYK with a profile.

// A CMYK profile whose inks are not what a naive conversion assumes: cyan ink
// takes away blue, magenta red and yellow green (so full cyan shows yellow, not cyan).
QByteArray swappedInkProfile() {
    cmsHPROFILE sRgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(sRgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
            const double rgb[3] = {(1 - m) * (1 - k), (1 - y) * (1 - k), (1 - c) * (1 - k)};
            cmsCIELab lab;
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
            cmsFloat2LabEncoded(out, &lab);
            return 1;
        },
        toLab, 0);
    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(aToB, cmsAT_BEGIN, table);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);  // written as lut16Type, which takes a table alone
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(aToB);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(sRgb);
    return bytes;
}

// A CMYK JPEG as Adobe's programs write it (inks inverted, an Adobe marker), with the profile.
QByteArray cmykJpeg(int width, int height, const QByteArray& profile, const std::function<QRgb(int, int)>& inks) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    info.write_Adobe_marker = TRUE;
    jpeg_start_compress(&info, TRUE);
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(profile.constData()),
                           static_cast<unsigned>(profile.size()));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb ink = inks(x, y);  // C, M, Y, K as red, green, blue, alpha
            row[4 * x] = static_cast<unsigned char>(255 - qRed(ink));
            row[4 * x + 1] = static_cast<unsigned char>(255 - qGreen(ink));
            row[4 * x + 2] = static_cast<unsigned char>(255 - qBlue(ink));
            row[4 * x + 3] = static_cast<unsigned char>(255 - qAlpha(ink));
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}

TEST_F(FormatsTest, CmykJpegIsConvertedThroughItsProfile) {
    // Full cyan ink on the left, no ink on the right.
    const QByteArray jpeg =
        cmykJpeg(40, 96, swappedInkProfile(), [](int x, int) { return x < 20 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 0, 0); });
    const ham::Frame frame = Picture::load(write("print.jpg", jpeg)).frame();
    expectQuadrants(frame, {qRgb(255, 255, 0), kWhite, qRgb(255, 255, 0), kWhite}, 4);

    // Turned as its orientation says, and as large as a magazine scan: decoded reduced.
    const QByteArray exif = QByteArray("Exif\0\0", 6) + exifOrientation(6);
    const QByteArray large =
        cmykJpeg(2400, 1000, swappedInkProfile(), [](int x, int y) {
            return y < 500 && x >= 1200 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 0, 0);
        });
    const QString turned =
        write("turned.jpg", large.left(2) + "\xFF\xE1" + bigEndian16(int(exif.size()) + 2) + exif + large.mid(2));
    // Stored: the top right inked; turned a quarter clockwise, it lands at the bottom right.
    expectQuadrants(Picture::load(turned).frame(), {kWhite, kWhite, kWhite, qRgb(255, 255, 0)}, 4);

    EXPECT_EQ(loadError(write("cut.jpg", large.left(large.size() * 2 / 3))).toStdString(),
              "Damaged picture: the data is cut short");
}

}  // namespace
}  // namespace hamconv
