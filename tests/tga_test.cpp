// Our TGA decoder on files written byte by byte: every kind of pixel, every
// corner, colour maps, alpha, run-length packets and damage; then TGA files
// through the loader, by extension and by content.

#include "conversion/reading/picture.h"
#include "conversion/reading/formats/tga_decoder.h"
#include "tests/fixtures.h"
#include "tests/tga_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hamconv {
namespace {

using test::loadError;
using test::TgaLayout;

constexpr std::int64_t kLimit = std::int64_t{64} * 1024 * 1024;

std::span<const std::uint8_t> bytesOf(const QByteArray& file) {
    return {reinterpret_cast<const std::uint8_t*>(file.constData()), static_cast<std::size_t>(file.size())};
}

TgaPicture decoded(const QByteArray& file) { return decodeTga(bytesOf(file), kLimit); }

std::string refusalOf(const QByteArray& file) {
    try {
        decoded(file);
    } catch (const TgaError& e) {
        return e.what();
    }
    return "decoded";
}

QByteArray bgr(QRgb colour) {
    const char bytes[] = {static_cast<char>(qBlue(colour)), static_cast<char>(qGreen(colour)),
                          static_cast<char>(qRed(colour))};
    return QByteArray(bytes, 3);
}

constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// Four pixels stored A, B, C, D; the descriptor's bits 4 and 5 say from which
// corner, and so where each lands.
TEST(TgaDecoder, EachCornerPutsEachQuadrantInItsPlace) {
    struct Case {
        bool rightToLeft, topDown;
        QRgb topLeft, topRight, bottomLeft, bottomRight;
    };
    const QRgb a = kRed, b = kGreen, c = kBlue, d = kWhite;
    const Case cases[] = {
        {false, false, c, d, a, b},  // from the bottom left, as most files are
        {true, false, d, c, b, a},
        {false, true, a, b, c, d},
        {true, true, b, a, d, c},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "right to left " << k.rightToLeft << ", top down " << k.topDown);
        TgaLayout layout;
        layout.rightToLeft = k.rightToLeft;
        layout.topDown = k.topDown;
        const TgaPicture picture = decoded(test::tgaFile(layout, 2, 2, {}, bgr(a) + bgr(b) + bgr(c) + bgr(d)));
        ASSERT_EQ(picture.pixels.size(), 4u);
        EXPECT_EQ(picture.pixels[0], k.topLeft);
        EXPECT_EQ(picture.pixels[1], k.topRight);
        EXPECT_EQ(picture.pixels[2], k.bottomLeft);
        EXPECT_EQ(picture.pixels[3], k.bottomRight);
    }
}

// 40 x 10: quadrants, a row of six colours one after another, and four rows of
// one colour (160 pixels: two run packets, both running across ends of rows).
// Channels of 0, 132 and 255 and alphas of 0 and 255 survive 5 bits and 1 bit.
QImage tablePicture() {
    const QRgb colours[] = {qRgba(255, 0, 0, 255),   qRgba(0, 132, 255, 255),   qRgba(132, 255, 0, 77),
                            qRgba(255, 255, 255, 0), qRgba(0, 0, 132, 255), qRgba(132, 132, 132, 255)};
    QImage image(40, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int i = y < 3 ? (x < 20 ? 0 : 1) : y < 5 ? (x < 20 ? 2 : 3) : y == 5 ? x % 6 : 4;
            image.setPixel(x, y, colours[i]);
        }
    }
    return image;
}

enum class AlphaKept { None, OneBit, Whole };

struct FormatCase {
    const char* name;
    int imageType;
    int pixelBits;
    int mapEntryBits;
    int alphaBits;
    AlphaKept alpha;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TgaFormat : public testing::TestWithParam<FormatCase> {};

// Each kind of pixel, uncompressed and run-length coded, gives every pixel as stored.
TEST_P(TgaFormat, DecodesEveryPixel) {
    const FormatCase& c = GetParam();
    const QImage source = tablePicture();
    for (const bool runLength : {false, true}) {
        SCOPED_TRACE(runLength ? "run-length coded" : "uncompressed");
        TgaLayout layout;
        layout.imageType = c.imageType + (runLength ? 8 : 0);
        layout.pixelBits = c.pixelBits;
        layout.mapEntryBits = c.mapEntryBits;
        layout.mapFirst = c.imageType == 1 ? 3 : 0;
        layout.alphaBits = c.alphaBits;
        const TgaPicture picture = decoded(test::tgaOf(source, layout));
        ASSERT_EQ(picture.width, 40);
        ASSERT_EQ(picture.height, 10);
        EXPECT_EQ(picture.alpha, c.alpha == AlphaKept::None ? TgaPicture::Alpha::None : TgaPicture::Alpha::Straight);
        int wrong = 0;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QRgb p = source.pixel(x, y);
                const int alpha = c.alpha == AlphaKept::Whole    ? qAlpha(p)
                                  : c.alpha == AlphaKept::OneBit ? (qAlpha(p) >= 128 ? 255 : 0)
                                                                 : 255;
                const QRgb expected = c.imageType == 3 ? qRgba(qRed(p), qRed(p), qRed(p), alpha)
                                                       : qRgba(qRed(p), qGreen(p), qBlue(p), alpha);
                const QRgb got = picture.pixels[static_cast<std::size_t>(y * 40 + x)];
                if (got != expected && ++wrong <= 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got << " for " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TgaFormat,
    testing::Values(FormatCase{"ColourMap24", 1, 8, 24, 0, AlphaKept::None},
                    FormatCase{"ColourMap15", 1, 8, 15, 0, AlphaKept::None},
                    FormatCase{"ColourMap16WithAlpha", 1, 8, 16, 1, AlphaKept::OneBit},
                    FormatCase{"ColourMap32WithAlpha", 1, 8, 32, 8, AlphaKept::Whole},
                    // 32 bits hold alpha whether or not the header counts its bits.
                    FormatCase{"ColourMap32AlphaUncounted", 1, 8, 32, 0, AlphaKept::Whole},
                    FormatCase{"ColourMapIndex16", 1, 16, 24, 0, AlphaKept::None},
                    FormatCase{"TrueColour15", 2, 15, 0, 0, AlphaKept::None},
                    FormatCase{"TrueColour16WithAlpha", 2, 16, 0, 1, AlphaKept::OneBit},
                    FormatCase{"TrueColour16AlphaUncounted", 2, 16, 0, 0, AlphaKept::None},
                    FormatCase{"TrueColour24", 2, 24, 0, 0, AlphaKept::None},
                    FormatCase{"TrueColour32WithAlpha", 2, 32, 0, 8, AlphaKept::Whole},
                    FormatCase{"TrueColour32AlphaUncounted", 2, 32, 0, 0, AlphaKept::Whole},
                    FormatCase{"Grey8", 3, 8, 0, 0, AlphaKept::None},
                    FormatCase{"Grey16WithAlpha", 3, 16, 0, 8, AlphaKept::Whole}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// What comes before and after the pixels is skipped over: the image ID, a colour
// map beside true colours, the extension area and the footer.
TEST(TgaDecoder, SkipsTheImageIdAColourMapHintAndTheFooter) {
    TgaLayout layout;
    layout.id = QByteArray(255, '\xFF');
    layout.footer = true;
    layout.attributesType = 3;
    QByteArray file = test::tgaFile(layout, 2, 1, {}, bgr(kRed) + bgr(kBlue));
    EXPECT_EQ(decoded(file).pixels, (std::vector<std::uint32_t>{kRed, kBlue}));

    // A map of two 24-bit entries that a true-colour picture does not use.
    file = test::tgaFile(layout, 2, 1, {}, QByteArray(6, '\x55') + bgr(kGreen) + bgr(kWhite));
    file[1] = 1;
    file[5] = 2;
    file[7] = 24;
    EXPECT_EQ(decoded(file).pixels, (std::vector<std::uint32_t>{kGreen, kWhite}));
}

// An index outside the colour map, below its first entry or past its last, is black.
TEST(TgaDecoder, IndexOutsideTheColourMapIsBlack) {
    TgaLayout layout;
    layout.imageType = 1;
    layout.pixelBits = 8;
    layout.mapFirst = 10;
    const QByteArray map = bgr(kRed) + bgr(kGreen);
    const QByteArray indexes("\x0A\x0B\x09\x0C\xFF", 5);
    EXPECT_EQ(decoded(test::tgaFile(layout, 5, 1, map, indexes)).pixels,
              (std::vector<std::uint32_t>{kRed, kGreen, 0xFF000000, 0xFF000000, 0xFF000000}));
}

// A TGA 2.0 extension area may say that the alpha bits hold nothing, or that
// colours are premultiplied by them. Without one, alpha that is 0 everywhere
// is taken for none: writers fill unused alpha with 0.
TEST(TgaDecoder, AlphaIsWhatTheFileSays) {
    struct Case {
        int attributesType;  // -1: no extension area
        int alpha;           // of both pixels
        TgaPicture::Alpha kind;
        std::uint32_t pixel;
    };
    const Case cases[] = {
        {-1, 100, TgaPicture::Alpha::Straight, 0x64C84010},
        {0, 100, TgaPicture::Alpha::None, 0xFFC84010},           // no alpha
        {2, 100, TgaPicture::Alpha::None, 0xFFC84010},           // undefined, to be kept but not used
        {3, 100, TgaPicture::Alpha::Straight, 0x64C84010},       // alpha
        {4, 100, TgaPicture::Alpha::Premultiplied, 0x64644010},  // premultiplied: no channel above alpha
        {-1, 0, TgaPicture::Alpha::None, 0xFFC84010},
        {3, 0, TgaPicture::Alpha::Straight, 0x00C84010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes type " << c.attributesType << ", alpha " << c.alpha);
        TgaLayout layout;
        layout.pixelBits = 32;
        layout.alphaBits = 8;
        layout.footer = true;
        layout.attributesType = c.attributesType;
        const QByteArray pixel = QByteArray("\x10\x40\xC8", 3) + static_cast<char>(c.alpha);  // blue, green, red
        const TgaPicture picture = decoded(test::tgaFile(layout, 2, 1, {}, pixel + pixel));
        EXPECT_EQ(picture.alpha, c.kind);
        EXPECT_EQ(picture.pixels, std::vector<std::uint32_t>(2, c.pixel));
    }
}

// A packet that goes on past the last pixel is cut there: the picture is whole.
TEST(TgaDecoder, PacketsPastTheLastPixelAreCut) {
    TgaLayout layout;
    layout.imageType = 10;
    // One run of 128 pixels for a picture of 4.
    EXPECT_EQ(decoded(test::tgaFile(layout, 2, 2, {}, "\xFF" + bgr(kBlue))).pixels,
              std::vector<std::uint32_t>(4, kBlue));
    // A raw packet of 128 whose data stops after the picture's 3 pixels.
    EXPECT_EQ(decoded(test::tgaFile(layout, 3, 1, {}, "\x7F" + bgr(kRed) + bgr(kGreen) + bgr(kBlue))).pixels,
              (std::vector<std::uint32_t>{kRed, kGreen, kBlue}));
}

struct DamageCase {
    const char* name;
    QByteArray file;
    std::string refusal;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

QByteArray withByte(QByteArray file, qsizetype at, int value) {
    file[at] = static_cast<char>(value);
    return file;
}

QByteArray withSize(QByteArray file, int width, int height) {
    file[12] = static_cast<char>(width & 0xFF);
    file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 0xFF);
    file[15] = static_cast<char>(height >> 8);
    return file;
}

std::vector<DamageCase> damageCases() {
    const QImage picture = tablePicture();
    TgaLayout plain;
    TgaLayout runLength;
    runLength.imageType = 10;
    TgaLayout mapped;
    mapped.imageType = 1;
    mapped.pixelBits = 8;
    TgaLayout withId;
    withId.id = QByteArray(100, 'i');
    const QByteArray plainFile = test::tgaOf(picture, plain);
    const QByteArray runLengthFile = test::tgaOf(picture, runLength);
    const QByteArray mappedFile = test::tgaOf(picture, mapped);
    const std::string cutShort = "Damaged picture: the data is cut short";
    return {
        {"Empty", {}, cutShort},
        {"HeaderCutShort", plainFile.left(17), cutShort},
        {"ImageIdCutShort", test::tgaOf(picture, withId).left(60), cutShort},
        {"ColourMapCutShort", mappedFile.left(20), cutShort},
        {"PixelsCutShort", plainFile.chopped(1), cutShort},
        {"RunLengthDataCutShort", runLengthFile.chopped(1), cutShort},
        {"RunLengthDataEndsAfterAPacketHeader", test::tgaFile(runLength, 2, 1, {}, "\x00" + bgr(kRed) + "\x00"),
         cutShort},
        {"NoPicture", withByte(plainFile, 2, 0), "Damaged TGA file: it holds no picture"},
        {"HuffmanCoded", withByte(plainFile, 2, 32), "Unsupported TGA file: Huffman and delta compression"},
        {"UnknownImageType", withByte(plainFile, 2, 7), "Damaged TGA file: it claims image type 7"},
        {"UnknownColourMapType", withByte(plainFile, 1, 2), "Damaged TGA file: it claims colour map type 2"},
        {"ColourMappedWithoutMap", withByte(mappedFile, 1, 0),
         "Damaged TGA file: its colour-mapped picture has no colour map"},
        {"ColourMapOf8Bits", withByte(mappedFile, 7, 8), "Damaged TGA file: it claims colour map entries of 8 bits"},
        {"TrueColourOf12Bits", withByte(plainFile, 16, 12), "Damaged TGA file: it claims 12 bits per pixel"},
        {"GreyOf24Bits", withByte(withByte(plainFile, 2, 3), 16, 24), "Damaged TGA file: it claims 24 bits per pixel"},
        {"ZeroWidth", withSize(plainFile, 0, 10), "Damaged TGA file: its size of 0 x 10 pixels is invalid"},
        // Refused from the header, before any memory is spent on the pixels.
        {"Largest", withSize(runLengthFile, 65535, 65535), "Picture too large: 65535 x 65535 pixels"},
        {"JustPastTheLimit", withSize(runLengthFile, 8193, 8192), "Picture too large: 8193 x 8192 pixels"},
    };
}

class TgaDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(TgaDamage, IsRefusedWithItsReason) { EXPECT_EQ(refusalOf(GetParam().file), GetParam().refusal); }

INSTANTIATE_TEST_SUITE_P(Files, TgaDamage, testing::ValuesIn(damageCases()),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---- Through the loader.

class TgaLoading : public testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) { return test::writeFileIn(dir_, name, bytes); }
    QTemporaryDir dir_;
};

// Quadrants of 8 x 8 pixels: red, green / blue, white.
QImage quadrants() {
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            image.setPixel(x, y, y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kWhite));
        }
    }
    return image;
}

// The centre of each quadrant of the frame.
void expectQuadrants(const Picture& picture) {
    EXPECT_FALSE(picture.isBitmap());
    const ham::Frame frame = picture.frame();
    EXPECT_EQ(frame.at(112, 280), ham::colourValue(255, 0, 0));
    EXPECT_EQ(frame.at(336, 280), ham::colourValue(0, 255, 0));
    EXPECT_EQ(frame.at(112, 840), ham::colourValue(0, 0, 255));
    EXPECT_EQ(frame.at(336, 840), ham::colourValue(255, 255, 255));
}

TEST_F(TgaLoading, EveryExtensionAndCornerIsReadAndScaledToTheFrame) {
    for (const char* extension : {"tga", "TGA", "icb", "vda", "vst"}) {
        for (const int corner : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << extension << ", corner " << corner);
            TgaLayout layout;
            layout.imageType = 10;
            layout.rightToLeft = (corner & 1) != 0;
            layout.topDown = (corner & 2) != 0;
            expectQuadrants(Picture::load(write(QStringLiteral("q.") + extension, test::tgaOf(quadrants(), layout))));
        }
    }
}

// Alpha is composed over black, as for every other picture with alpha.
TEST_F(TgaLoading, TransparencyIsComposedOverBlack) {
    TgaLayout layout;
    layout.pixelBits = 32;
    layout.alphaBits = 8;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgba(200, 100, 50, 128));
    const ham::Frame half = Picture::load(write("half.tga", test::tgaOf(image, layout))).frame();
    EXPECT_NEAR(ham::redOf(half.at(5, 5)), 100, 1);
    EXPECT_NEAR(ham::greenOf(half.at(5, 5)), 50, 1);
    EXPECT_NEAR(ham::blueOf(half.at(5, 5)), 25, 1);

    // Wholly transparent only where the file says its alpha is meant.
    image.fill(qRgba(200, 100, 50, 0));
    EXPECT_EQ(Picture::load(write("unused-alpha.tga", test::tgaOf(image, layout))).frame(),
              ham::Frame(ham::colourValue(200, 100, 50)));
    layout.footer = true;
    layout.attributesType = 3;
    EXPECT_EQ(Picture::load(write("clear.tga", test::tgaOf(image, layout))).frame(), ham::Frame(0));
}

// TGA has no signature: only a file that ends in the TGA 2.0 footer is taken
// for one under another name. A file named TGA that holds another format is
// read as that format.
TEST_F(TgaLoading, ContentDecidesOnlyWhereItIsSure) {
    TgaLayout layout;
    layout.imageType = 10;  // which Qt's own TGA decoder does not read
    const QByteArray bare = test::tgaOf(quadrants(), layout);
    layout.footer = true;
    const QByteArray withFooter = test::tgaOf(quadrants(), layout);

    expectQuadrants(Picture::load(write("footer.png", withFooter)));
    expectQuadrants(Picture::load(write("footer", withFooter)));
    EXPECT_EQ(loadError(write("bare", bare)), "Unknown picture format");
    const QString bareAsPng = loadError(write("bare.png", bare));
    EXPECT_FALSE(bareAsPng.isEmpty());
    EXPECT_FALSE(bareAsPng.contains("TGA")) << bareAsPng.toStdString();

    const QString png = dir_.filePath("quadrants.png");
    ASSERT_TRUE(quadrants().save(png));
    expectQuadrants(Picture::load(write("png.tga", test::readFile(png))));
    EXPECT_EQ(loadError(write("notes.tga", "not a picture but a few words")), "Damaged TGA file: it claims colour map type 111");
    EXPECT_EQ(loadError(write("empty.tga", {})), "Damaged picture: the data is cut short");
}

// The size is known, and the memory the conversion needs, before the pixels are
// decoded; a picture too large is refused before then.
TEST_F(TgaLoading, SizeIsDeclaredBeforeDecodingAndLimited) {
    TgaLayout layout;
    layout.imageType = 10;
    const QByteArray file = test::tgaFile(layout, 3000, 2000, {}, QByteArray("\xFF\x10\x20\x30", 4).repeated(46875));
    std::optional<QSize> declared;
    std::int64_t bytes = 0;
    const Picture picture = Picture::load(write("large.tga", file), Fit::Stretch, [&](QSize size, std::int64_t need) {
        declared = size;
        bytes = need;
    });
    EXPECT_EQ(declared, QSize(3000, 2000));
    EXPECT_GE(bytes, std::int64_t{3000} * 2000 * 4 * 2);
    EXPECT_EQ(picture.frame(), ham::Frame(ham::colourValue(0x30, 0x20, 0x10)));

    declared.reset();
    EXPECT_EQ(loadError(write("huge.tga", withSize(file, 65535, 65535))), "Picture too large: 65535 x 65535 pixels");
    try {
        Picture::load(dir_.filePath("huge.tga"), Fit::Stretch, [&](QSize size, std::int64_t) { declared = size; });
    } catch (const ConversionError&) {
    }
    EXPECT_FALSE(declared.has_value());
}

}  // namespace
}  // namespace hamconv
