// The layout the Amiga's chipset takes (planes, palette words, copper list) on
// pictures small enough to check by hand, and the raw files convert writes from it.

#include "conversion/encoding/amiga_display.h"

#include "conversion/encoding/ilbm_file.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ham {
namespace {

using hamconv::test::readFile;
using hamconv::test::runCli;
using Words = std::vector<std::uint16_t>;

// 16 x 2 pixels: in row 0, pixel p (0-7) has only bit p set, so each ILBM plane
// p has its one pixel at p; row 1 is all ones.
Encoding tinyEncoding(const DecodingModel& model) {
    Encoding e;
    e.model = model;
    e.size = {16, 2};
    e.codes.assign(32, 0);
    for (int p = 0; p < 8; ++p) {
        e.codes[static_cast<std::size_t>(p)] = static_cast<CodeByte>(1 << p);
    }
    std::fill(e.codes.begin() + 16, e.codes.end(), static_cast<CodeByte>(model.paletteSize == 64 ? 0xFF : 0x3F));
    return e;
}

Words slice(const Words& words, std::size_t from, std::size_t count) {
    return {words.begin() + static_cast<std::ptrdiff_t>(from), words.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST(AmigaDisplay, Ham8PlanesAreFetchedKindBitsFirst) {
    // BPL1 and BPL2 take ILBM planes 6 and 7 (the kind bits), BPL3-8 planes 0-5.
    const std::vector<std::uint8_t> planar = {
        0x02, 0, 0xFF, 0xFF,  0x01, 0, 0xFF, 0xFF,  0x80, 0, 0xFF, 0xFF,  0x40, 0, 0xFF, 0xFF,
        0x20, 0, 0xFF, 0xFF,  0x10, 0, 0xFF, 0xFF,  0x08, 0, 0xFF, 0xFF,  0x04, 0, 0xFF, 0xFF};
    const AmigaLayout layout = amigaLayoutOf(tinyEncoding(kHam8Model));
    ASSERT_TRUE(layout.words) << layout.problem;
    EXPECT_EQ(layout.words->planes, planar);

    const std::vector<std::uint8_t> interleaved = {
        0x02, 0, 0x01, 0, 0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0x04, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const AmigaLayout lines = amigaLayoutOf(tinyEncoding(kHam8Model), PlaneOrder::Interleaved);
    ASSERT_TRUE(lines.words);
    EXPECT_EQ(lines.words->planes, interleaved);
    EXPECT_EQ(lines.words->display.bpl1mod, 14);  // the other 7 planes' lines
    // The slots hold each plane's offset: a plane (4 bytes) or a line (2) apart.
    EXPECT_EQ(slice(layout.words->copper, 0, 8), (Words{0x0E0, 0, 0x0E2, 0, 0x0E4, 0, 0x0E6, 4}));
    EXPECT_EQ(slice(lines.words->copper, 28, 4), (Words{0x0FC, 0, 0x0FE, 14}));
}

TEST(AmigaDisplay, Ham6PlanesAreInTheirOrder) {
    const AmigaLayout layout = amigaLayoutOf(tinyEncoding(kHam6Model));
    ASSERT_TRUE(layout.words) << layout.problem;
    const std::vector<std::uint8_t> planar = {0x80, 0, 0xFF, 0xFF, 0x40, 0, 0xFF, 0xFF, 0x20, 0, 0xFF, 0xFF,
                                              0x10, 0, 0xFF, 0xFF, 0x08, 0, 0xFF, 0xFF, 0x04, 0, 0xFF, 0xFF};
    EXPECT_EQ(layout.words->planes, planar);
    const DisplaySettings& d = layout.words->display;
    EXPECT_EQ(d.bplcon0, 0x6A00);  // 6 planes, HAM, colour
    // Narrower than the screen: it starts where the standard screen does, centred down.
    EXPECT_EQ(d.ddfstrt, 0x38);
    EXPECT_EQ(d.ddfstop, 0x38);
    EXPECT_EQ(d.diwstrt, 0xAB81);
    EXPECT_EQ(d.diwstop, 0xAD91);
}

TEST(AmigaDisplay, PaletteWordsAndTheStandardScreen) {
    Encoding e;
    e.model = kHam8Model;
    e.size = {320, 256};
    e.codes.assign(e.size.pixels(), 0);
    e.palette[0] = colourValue(0x12, 0x34, 0x56);
    e.palette[33] = colourValue(0xAB, 0xCD, 0xEF);
    const AmigaLayout layout = amigaLayoutOf(e);
    ASSERT_TRUE(layout.words) << layout.problem;
    const Words& palette = layout.words->palette;
    ASSERT_EQ(palette.size(), 128u);  // each bank's 32 high-nibble words, then its 32 low-nibble ones
    EXPECT_EQ(palette[0], 0x0135);
    EXPECT_EQ(palette[32], 0x0246);
    EXPECT_EQ(palette[64 + 1], 0x0ACE);
    EXPECT_EQ(palette[96 + 1], 0x0BDF);
    const DisplaySettings& d = layout.words->display;
    EXPECT_EQ(d.bplcon0, 0x0A11);  // 8 planes, HAM, colour, ECSENA
    EXPECT_EQ(d.diwstrt, 0x2C81);
    EXPECT_EQ(d.diwstop, 0x2CC1);
    EXPECT_EQ(d.diwhigh, 0x2100);
    EXPECT_EQ(d.ddfstrt, 0x38);
    EXPECT_EQ(d.ddfstop, 0xD0);
    // The copper loads bank 1's high nibbles after selecting it, then its low ones with LOCT.
    const Words& copper = layout.words->copper;
    const Words bank1 = {0x106, 0x2C00, 0x180};
    const auto at = std::search(copper.begin(), copper.end(), bank1.begin(), bank1.end());
    ASSERT_NE(at, copper.end());
    EXPECT_EQ(*(at + 5), 0x0ACE);
    EXPECT_EQ(copper.back(), 0xFFFE);
    EXPECT_EQ(copper[copper.size() - 2], 0xFFFF);
}

TEST(AmigaDisplay, HiresFetchesTwoWordsABlockOnAga) {
    // Hires takes 6 or 8 planes only with AGA's 32-bit fetch: lines padded to 32 bits, and the
    // window as wide as 320 lores pixels holds 640 hires ones.
    Encoding e;
    e.model = kHam6Model;
    e.size = {624, 256};
    e.codes.assign(e.size.pixels(), 0);
    const AmigaLayout layout = amigaLayoutOf(e);
    ASSERT_TRUE(layout.words) << layout.problem;
    const DisplaySettings& d = layout.words->display;
    EXPECT_EQ(d.chipset, Chipset::Aga);
    EXPECT_EQ(d.rowBytes, 80);
    EXPECT_EQ(layout.words->planes.size(), 80u * 256 * 6);
    EXPECT_EQ(d.bplcon0, 0xEA01);  // hires, 6 planes, HAM, colour, ECSENA
    EXPECT_EQ(d.fmode, 1);
    EXPECT_EQ(d.ddfstrt, 0x38);
    EXPECT_EQ(d.ddfstop, 0xD0);
    EXPECT_EQ(d.diwstop, 0x2CB9);  // 312 lores pixels from $81
}

TEST(AmigaDisplay, SlicedChangesWaitForTheLineAbove) {
    Encoding e = tinyEncoding(kHam8Model);
    e.linePalettes.assign(2, Palette{});
    e.linePalettes[1][0] = colourValue(0x12, 0x34, 0x56);
    e.linePalettes[1][40] = colourValue(0xAB, 0xCD, 0xEF);
    const AmigaLayout layout = amigaLayoutOf(e);
    ASSERT_TRUE(layout.words) << layout.problem;
    const Words& copper = layout.words->copper;
    const Words lines = {0xABDF, 0xFFFE,                  // the end of the picture's first line, $AB
                         0x106, 0x0C00, 0x180, 0x0135,    // bank 0: high nibbles
                         0x106, 0x0E00, 0x180, 0x0246,    // low nibbles
                         0x106, 0x2C00, 0x190, 0x0ACE,    // bank 1: register 40 is its 8
                         0x106, 0x2E00, 0x190, 0x0BDF,
                         0xFFFF, 0xFFFE};
    EXPECT_EQ(slice(copper, copper.size() - lines.size(), lines.size()), lines);
}

TEST(AmigaDisplay, WaitsPastLine255GoThroughLine255) {
    // 272 lines start at line $24: row 230 waits for line 265, whose low 8 bits are 9.
    Encoding e;
    e.model = kHam6Model;
    e.size = {16, 272};
    e.codes.assign(e.size.pixels(), 0);
    e.linePalettes.assign(272, Palette{});
    for (std::size_t y = 230; y < 272; ++y) {
        e.linePalettes[y][3] = colourValue(0x11, 0x22, 0x33);
    }
    const AmigaLayout layout = amigaLayoutOf(e);
    ASSERT_TRUE(layout.words) << layout.problem;
    const Words& copper = layout.words->copper;
    const Words end = {0xFFDF, 0xFFFE, 0x09DF, 0xFFFE, 0x186, 0x0123, 0xFFFF, 0xFFFE};
    EXPECT_EQ(slice(copper, copper.size() - end.size(), end.size()), end);
}

TEST(AmigaDisplay, RefusesWhatTheDisplayCannotShow) {
    Encoding wide;
    wide.model = kHam6Model;
    wide.size = {384, 256};
    wide.codes.assign(wide.size.pixels(), 0);
    EXPECT_NE(amigaLayoutOf(wide).problem.find("384 x 256 pixels is larger"), std::string::npos);

    // Seven HAM8 changes in one bank take 16 MOVEs; the copper has time for 15.
    Encoding crowded = tinyEncoding(kHam8Model);
    crowded.linePalettes.assign(2, Palette{});
    for (std::size_t k = 0; k < 7; ++k) {
        crowded.linePalettes[1][k] = colourValue(1, 2, 3);
    }
    EXPECT_NE(amigaLayoutOf(crowded).problem.find("line 1 changes more colours"), std::string::npos);
    crowded.linePalettes[1][6] = 0;
    EXPECT_TRUE(amigaLayoutOf(crowded).words);
}

// Every raw file convert writes is the layout of the ILBM beside it, and the
// include files assemble and compile to the same words.
TEST(RawFiles, ConvertWritesTheLayoutOfItsIlbm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(hamconv::test::noiseImage(48, 20, 7).save(picture));
    for (const char* layoutName : {"planes", "interleaved"}) {
        SCOPED_TRACE(layoutName);
        const auto result = runCli({QStringLiteral("convert"), QStringLiteral("--quiet"), QStringLiteral("--format"),
                                    QStringLiteral("ham8"), QStringLiteral("--sliced"), QStringLiteral("--size"),
                                    QStringLiteral("48x20"), QStringLiteral("--raw"), QString::fromLatin1(layoutName),
                                    picture});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const PlaneOrder order = std::string_view(layoutName) == "planes" ? PlaneOrder::OneAfterAnother
                                                                         : PlaneOrder::Interleaved;
        const QByteArray ilbm = readFile(picture + QStringLiteral(".iff"));
        const HamIlbmReading read = readHamIlbm(hamconv::test::asBytes(ilbm));
        ASSERT_TRUE(read.encoding) << read.problem;
        ASSERT_FALSE(read.encoding->linePalettes.empty());
        const AmigaLayout layout = amigaLayoutOf(*read.encoding, order);
        ASSERT_TRUE(layout.words) << layout.problem;
        const QString base = dir.filePath(QStringLiteral("photo.png"));
        const auto bytes = [](const QByteArray& b) { return std::vector<std::uint8_t>(b.begin(), b.end()); };
        const QByteArray planes = readFile(base + (order == PlaneOrder::Interleaved ? ".iplanes" : ".planes"));
        EXPECT_EQ(bytes(planes), layout.words->planes);
        EXPECT_EQ(bytes(readFile(base + ".palette")), bigEndianBytes(layout.words->palette));
        EXPECT_EQ(bytes(readFile(base + ".copper")), bigEndianBytes(layout.words->copper));
        const QByteArray words = readFile(base + ".palette") + readFile(base + ".copper") + planes;

        // The assembler include, in the Motorola syntax Amiga assemblers share (GNU as --mri takes it).
        QProcess as;
        as.setWorkingDirectory(dir.path());
        as.start(QStringLiteral("m68k-linux-gnu-as"), {QStringLiteral("--mri"), QStringLiteral("-m68000"),
                                                       QStringLiteral("-o"), QStringLiteral("include.o"), base + ".i"});
        ASSERT_TRUE(as.waitForFinished(30000));
        ASSERT_EQ(as.exitCode(), 0) << as.readAllStandardError().toStdString();
        QProcess objcopy;
        objcopy.setWorkingDirectory(dir.path());
        objcopy.start(QStringLiteral("m68k-linux-gnu-objcopy"),
                      {QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("include.o"), QStringLiteral("include.bin")});
        ASSERT_TRUE(objcopy.waitForFinished(30000));
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("include.bin"))), words);

        // The C include, compiled into a program that prints its arrays big-endian.
        const QString program = dir.filePath(QStringLiteral("print.c"));
        hamconv::test::writeFile(program, "#include <stdio.h>\n#include \"" + (base + ".h").toUtf8() + "\"\n"
                                          "static void put(const uint16_t* w, unsigned n) {\n"
                                          "  for (unsigned i = 0; i < n; ++i) { putchar(w[i] >> 8); putchar(w[i] & 255); }\n}\n"
                                          "int main(void) {\n"
                                          "  put(photo_png_palette, PHOTO_PNG_PALETTE_WORDS);\n"
                                          "  put(photo_png_copper, PHOTO_PNG_COPPER_WORDS);\n"
                                          "  put(photo_png_planes, PHOTO_PNG_PLANES_BYTES / 2);\n"
                                          "  return PHOTO_PNG_BPLCON0 == 0x0A11u && PHOTO_PNG_WIDTH == 48u ? 0 : 1;\n}\n");
        QProcess cc;
        cc.start(QStringLiteral("cc"), {QStringLiteral("-std=c99"), QStringLiteral("-Wall"), QStringLiteral("-Werror"),
                                        QStringLiteral("-o"), dir.filePath(QStringLiteral("print")), program});
        ASSERT_TRUE(cc.waitForFinished(60000));
        ASSERT_EQ(cc.exitCode(), 0) << cc.readAllStandardError().toStdString();
        QProcess print;
        print.start(dir.filePath(QStringLiteral("print")), QStringList{});
        ASSERT_TRUE(print.waitForFinished(30000));
        EXPECT_EQ(print.exitCode(), 0);
        EXPECT_EQ(print.readAllStandardOutput(), words);
    }
}

TEST(RawFiles, RefusedWhereNoAmigaDisplayShowsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(hamconv::test::noiseImage(16, 16, 1).save(picture));
    struct Case {
        QStringList options;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("--raw")}, "--raw applies only to --format ham8 and ham6"},
        {{QStringLiteral("--raw=lines"), QStringLiteral("--format"), QStringLiteral("ham6")}, "--raw is planes or interleaved"},
        {{QStringLiteral("--raw"), QStringLiteral("--format"), QStringLiteral("ham6"), QStringLiteral("--size"),
          QStringLiteral("640x512")},
         "--raw: 640 x 512 pixels is larger than the pictures the Amiga display shows here"},
        {{QStringLiteral("--raw"), QStringLiteral("--format"), QStringLiteral("ham8"), QStringLiteral("--sliced"),
          QStringLiteral("--size"), QStringLiteral("352x256")},
         "--raw: 352 x 256 pixels is larger than the sliced pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = runCli(QStringList{QStringLiteral("convert")} + c.options + QStringList{picture});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // the picture alone
    }
}

}  // namespace
}  // namespace ham
