// Our ILBM files as other programs read them: netpbm's ilbmtoppm and FFmpeg's
// IFF decoder must show the same colours as our own reader in the bits each
// mode defines (the top 6 of a channel in HAM8, the top 4 in HAM6), whatever
// each assumes about where a row starts. And netpbm's own files as we read them.
#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/palette_changes.h"
#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"
#include "tests/ilbm_files.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ham {
namespace {

using hamconv::test::noiseFrame;
using hamconv::test::photoLikeFrame;

bool haveReaders() {
    return !QStandardPaths::findExecutable(QStringLiteral("ilbmtoppm")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ppmtoilbm")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Runs a program, standard output to a file if given; true if it exits with 0.
bool run(const QString& program, const QStringList& arguments, const QString& output = {}) {
    QProcess process;
    if (!output.isEmpty()) {
        process.setStandardOutputFile(output);
    }
    process.start(program, arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

Frame frameOf(const QImage& image) {
    Frame frame(FrameSize{image.width(), image.height()});
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            frame.set(x, y, hamconv::test::colourValueOf(image, x, y));
        }
    }
    return frame;
}

// Pixels whose colours differ in a channel's top `bits` bits.
int differingPixels(const Frame& a, const Frame& b, int bits) {
    if (a.size() != b.size()) {
        return -1;
    }
    const ColourValue mask = colourValue(1, 1, 1) * static_cast<ColourValue>((0xFF << (8 - bits)) & 0xFF);
    int differing = 0;
    for (std::size_t p = 0; p < a.pixels().size(); ++p) {
        differing += ((a.pixels()[p] ^ b.pixels()[p]) & mask) != 0;
    }
    return differing;
}

// What ilbmtoppm and FFmpeg show for an ILBM file.
struct OtherReaders {
    Frame netpbm, ffmpeg;
};
OtherReaders readElsewhere(const QString& ilbm) {
    const QString netpbm = ilbm + QStringLiteral(".netpbm.ppm"), ffmpeg = ilbm + QStringLiteral(".ffmpeg.ppm");
    EXPECT_TRUE(run(QStringLiteral("ilbmtoppm"), {ilbm}, netpbm));
    EXPECT_TRUE(run(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-i", ilbm, "-f", "image2", "-vcodec",
                                               "ppm", ffmpeg}));
    return {frameOf(QImage(netpbm)), frameOf(QImage(ffmpeg))};
}

Frame flatFrame(FrameSize size) { return Frame(size, colourValue(90, 141, 203)); }

Frame gradientFrame(FrameSize size) {
    Frame frame(size);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            frame.set(x, y, colourValue(255 * x / size.width, 255 * y / size.height, (x + 2 * y) % 256));
        }
    }
    return frame;
}

TEST(IlbmReaders, EveryReaderShowsOurFilesAlike) {
    if (!haveReaders()) {
        GTEST_SKIP() << "netpbm and ffmpeg are needed (scripts/install-deps.sh installs them)";
    }
    const QTemporaryDir folder;
    struct Picture {
        const char* name;
        Frame (*make)(FrameSize);
    };
    const Picture pictures[] = {
        {"flat", flatFrame},
        {"gradient", gradientFrame},
        {"noise", [](FrameSize size) { return noiseFrame(9, size); }},
        {"photo", [](FrameSize size) { return photoLikeFrame(size); }},
    };
    const FrameSize sizes[] = {{320, 256}, {17, 16}, {33, 21}, {641, 300}};
    for (const FileFormat format : {FileFormat::Ham8, FileFormat::Ham6}) {
        const int bits = format == FileFormat::Ham8 ? 6 : 4;
        for (const Picture& picture : pictures) {
            for (const FrameSize size : sizes) {
                for (const auto& [dither, sliced] : {std::pair{0.0, false}, {1.0, false}, {0.85, true}}) {
                    const std::string name = std::string(picture.name) + "-" + std::to_string(size.width) + "x" +
                                             std::to_string(size.height) + "-" + std::to_string(bits + 2) +
                                             "-dither" + std::to_string(dither) + (sliced ? "-sliced" : "");
                    SCOPED_TRACE(name);
                    const Frame frame = picture.make(size);
                    const int lineChanges = sliced ? kindOf(format).lineChanges : 0;
                    const auto file =
                        *encodeFile(frame, EncoderSettings{Encoder::Quality, dither, format, size, lineChanges}, {});
                    const QString path = folder.filePath(QString::fromStdString(name) + ".iff");
                    hamconv::test::writeFile(path, QByteArray(reinterpret_cast<const char*>(file.data()),
                                                              static_cast<qsizetype>(file.size())));
                    const IlbmReading ours = readIlbm(file);
                    ASSERT_TRUE(ours.picture) << ours.problem;
                    const OtherReaders others = readElsewhere(path);
                    EXPECT_EQ(differingPixels(ours.picture->shown, others.netpbm, bits), 0);
                    if (!sliced) {  // FFmpeg shows the CMAP on every line
                        EXPECT_EQ(differingPixels(ours.picture->shown, others.ffmpeg, bits), 0);
                    }
                }
            }
        }
    }
}

// Pictures whose palette changes between lines, as our PCHG writer and other
// programs write them, packed or not. ilbmtoppm starts HAM rows from black,
// the Amiga from register 0: each HAM row starts with a palette code, as ours
// do. FFmpeg shows the CMAP on every line and is not asked.
TEST(IlbmReaders, NetpbmShowsLinePalettesAsWeDo) {
    if (!haveReaders()) {
        GTEST_SKIP() << "netpbm and ffmpeg are needed (scripts/install-deps.sh installs them)";
    }
    using namespace hamconv::test;
    const QTemporaryDir folder;
    struct Case {
        const char* name;
        FrameSize size;
        int planes;
        bool ham;
        std::string chunk;  // PCHG, SHAM or CTBL
        int registers;      // changed (PCHG)
        int changes;        // at most, each line (PCHG)
        bool laced = false;
    };
    const Case cases[] = {
        {"ham8-pchg", {37, 19}, 8, true, "PCHG", 64, 4},
        {"ham8-pchg-every-register", {160, 40}, 8, true, "PCHG", 64, 64},
        {"ham6-pchg", {33, 21}, 6, true, "PCHG", 16, 3},
        {"ham6-pchg-sprite-registers", {40, 30}, 6, true, "PCHG", 32, 8},
        {"indexed5-pchg", {24, 20}, 5, false, "PCHG", 32, 5},
        {"indexed6-pchg-24bit", {24, 20}, 6, false, "PCHG", 64, 5},
        {"ham6-sham", {30, 12}, 6, true, "SHAM", 0, 0},
        {"ham6-sham-laced", {30, 13}, 6, true, "SHAM", 0, 0, true},
        {"ham6-ctbl-laced", {30, 12}, 6, true, "CTBL", 0, 0, true},
        {"indexed4-ctbl", {30, 12}, 4, false, "CTBL", 0, 0},
    };
    std::uint32_t seed = 11;
    for (const Case& c : cases) {
        const int bits = c.ham ? c.planes - 2 : 8;
        const int step = c.planes == 6 || c.chunk != "PCHG" || c.registers <= 32 ? 17 : 1;
        const std::vector<Palette> palettes = changingPalettes(seed++, c.size.height, std::max(c.registers, 16), step,
                                                               c.changes);
        std::vector<CodeByte> codes = noiseCodes(seed++, c.size, c.planes);
        for (std::size_t y = 0; c.ham && y < static_cast<std::size_t>(c.size.height); ++y) {
            codes[y * static_cast<std::size_t>(c.size.width)] &= (1 << (c.planes - 2)) - 1;
        }
        const auto colours = std::min(64, 1 << c.planes);
        const std::uint8_t camg[] = {0, 0, static_cast<std::uint8_t>(c.ham ? 0x08 : 0),
                                     static_cast<std::uint8_t>(c.laced ? 0x04 : 0)};
        std::vector<std::vector<std::uint8_t>> chunks;
        if (c.chunk == "PCHG") {
            const auto pchg = pchgChunkData(palettes, c.registers, step == 17 ? ChangeDepth::TwelveBit
                                                                                : ChangeDepth::TwentyFourBit);
            chunks = {pchg, huffmanPackedPchg(pchg)};
        } else {
            std::vector<std::uint8_t> data(c.chunk == "SHAM" ? 2 : 0, 0);
            for (std::size_t y = 0; y < static_cast<std::size_t>(c.size.height); ++y) {
                for (std::size_t k = 0; k < 16; ++k) {
                    const ColourValue colour = palettes[y][k];
                    data.push_back(static_cast<std::uint8_t>(redOf(colour) >> 4));
                    data.push_back(static_cast<std::uint8_t>((greenOf(colour) & 0xF0) | blueOf(colour) >> 4));
                }
            }
            chunks = {data};
        }
        for (std::size_t packed = 0; packed < chunks.size(); ++packed) {
            const std::string name = std::string(c.name) + (packed ? "-huffman" : "");
            SCOPED_TRACE(name);
            const std::vector<std::uint8_t> file = handMadeIlbm({
                {"BMHD", bmhdOf(c.size, c.planes)},
                {"CMAP", cmapOf(palettes[0], colours)},
                {"CAMG", {std::begin(camg), std::end(camg)}},
                {c.chunk, chunks[packed]},
                {"BODY", bodyOf(codes, c.size, c.planes)},
            });
            const QString path = folder.filePath(QString::fromStdString(name) + ".iff");
            hamconv::test::writeFile(path, QByteArray(reinterpret_cast<const char*>(file.data()),
                                                      static_cast<qsizetype>(file.size())));
            const IlbmReading ours = readIlbm(file);
            ASSERT_TRUE(ours.picture) << ours.problem;
            EXPECT_EQ(differingPixels(ours.picture->shown, readElsewhere(path).netpbm, bits), 0);
            if (packed) {
                EXPECT_EQ(ours.picture->shown, readIlbm(handMadeIlbm({
                    {"BMHD", bmhdOf(c.size, c.planes)},
                    {"CMAP", cmapOf(palettes[0], colours)},
                    {"CAMG", {std::begin(camg), std::end(camg)}},
                    {c.chunk, chunks[0]},
                    {"BODY", bodyOf(codes, c.size, c.planes)},
                })).picture->shown);
            }
        }
    }
}

// netpbm's own files, HAM8, HAM6 and plain colour-mapped, as we and ilbmtoppm read them.
TEST(IlbmReaders, WeReadNetpbmsFilesAsNetpbmDoes) {
    if (!haveReaders()) {
        GTEST_SKIP() << "netpbm and ffmpeg are needed (scripts/install-deps.sh installs them)";
    }
    const QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("photo.ppm"));
    QImage photo(75, 40, QImage::Format_RGB32);
    const Frame frame = photoLikeFrame({75, 40});
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            const ColourValue c = frame.at(x, y);
            photo.setPixel(x, y, qRgb(redOf(c), greenOf(c), blueOf(c)));
        }
    }
    ASSERT_TRUE(photo.save(source, "PPM"));
    const QString fewColours = folder.filePath(QStringLiteral("few.ppm"));
    QImage few(75, 40, QImage::Format_RGB32);
    for (int y = 0; y < few.height(); ++y) {
        for (int x = 0; x < few.width(); ++x) {
            const int k = (x / 7 + y / 5) % 12;  // 12 colours: ppmtoilbm maps them in 4 planes
            few.setPixel(x, y, qRgb(20 * k, 255 - 13 * k, (97 * k) % 256));
        }
    }
    ASSERT_TRUE(few.save(fewColours, "PPM"));

    struct Case {
        const char* name;
        QString picture;
        QStringList options;
        int bits;  // compared
    };
    const Case cases[] = {
        {"ham8", source, {"-ham8"}, 6},
        {"ham6", source, {"-ham6"}, 4},
        {"ham8-nocompress", source, {"-ham8", "-nocompress"}, 6},
        {"colour-mapped", fewColours, {}, 8},
        {"colour-mapped-nocompress", fewColours, {"-nocompress"}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ilbm = folder.filePath(QString::fromLatin1(c.name) + ".iff");
        ASSERT_TRUE(run(QStringLiteral("ppmtoilbm"), c.options + QStringList{c.picture}, ilbm));
        const QByteArray bytes = hamconv::test::readFile(ilbm);
        const IlbmReading ours = readIlbm(hamconv::test::asBytes(bytes));
        ASSERT_TRUE(ours.picture) << ours.problem;
        const OtherReaders others = readElsewhere(ilbm);
        EXPECT_EQ(differingPixels(ours.picture->shown, others.netpbm, c.bits), 0);
    }
}

}  // namespace
}  // namespace ham
