// The Amiga disk: its boot block and catalogue, the pictures as the layout
// makes them, and what the disk command refuses before writing anything.

#include "conversion/encoding/amiga_disk.h"

#include "conversion/encoding/amiga_display.h"
#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/ilbm_file.h"
#include "tests/fixtures.h"
#include "tests/ilbm_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace ham {
namespace {

using hamconv::test::runCli;

// An ILBM of random codes, every row starting with a palette code as ours do.
std::vector<std::uint8_t> randomIlbm(const DecodingModel& model, FrameSize size, bool sliced, std::uint32_t seed) {
    std::mt19937 random(seed);
    Encoding e;
    e.model = model;
    e.size = size;
    e.codes.resize(size.pixels());
    for (std::size_t p = 0; p < e.codes.size(); ++p) {
        e.codes[p] = static_cast<CodeByte>(random() % (1u << (model.modifyBits + 2)));
        if (p % static_cast<std::size_t>(size.width) == 0) {
            e.codes[p] &= static_cast<CodeByte>(model.highestModifyValue());
        }
    }
    for (int k = 0; k < model.paletteSize; ++k) {
        const auto c = static_cast<int>(random() & 0xFFFFFF);
        e.palette[static_cast<std::size_t>(k)] = model.paletteColour(c & 255, c >> 8 & 255, c >> 16);
    }
    if (sliced) {
        e.linePalettes.assign(static_cast<std::size_t>(size.height), e.palette);
        for (std::size_t y = 1; y < e.linePalettes.size(); ++y) {
            e.linePalettes[y] = e.linePalettes[y - 1];
            e.linePalettes[y][y % 4] = model.paletteColour(static_cast<int>(y), 0, 255);
        }
    }
    return ilbmFileOf(e);
}

TEST(AmigaDisk, BootBlockCatalogueAndPictures) {
    const std::vector<std::uint8_t> ham6 = randomIlbm(kHam6Model, {320, 256}, false, 1);
    const std::vector<std::uint8_t> ham8 = randomIlbm(kHam8Model, {100, 50}, true, 2);
    const std::span<const std::uint8_t> ilbms[] = {ham6, ham8};
    const AmigaDisk disk = amigaDiskOf(ilbms, 7);
    ASSERT_TRUE(disk.problem.empty()) << disk.problem;
    EXPECT_EQ(disk.pictures, 2);
    const std::vector<std::uint8_t>& adf = disk.adf;
    ASSERT_EQ(adf.size(), 901120u);

    // The boot block: "DOS\0", a checksum that brings the longs' sum with carries to all ones, root block 880.
    EXPECT_EQ(bigAt(adf, 0, 4), 0x444F5300u);
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < 1024; at += 4) {
        sum += bigAt(adf, at, 4);
        sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    }
    EXPECT_EQ(sum, 0xFFFFFFFFu);
    EXPECT_EQ(bigAt(adf, 8, 4), 880u);
    const std::span<const std::uint8_t> viewer = amigaViewerCode();
    EXPECT_TRUE(std::equal(viewer.begin() + 12, viewer.end(), adf.begin() + 12));

    // The catalogue, and each picture where it says: its planes, then its copper list.
    EXPECT_EQ(bigAt(adf, 3072, 4), 0x48414D53u);  // "HAMS"
    EXPECT_EQ(bigAt(adf, 3076, 2), 2u);
    EXPECT_EQ(bigAt(adf, 3078, 2), 7u * 50);
    std::size_t next = 4096, largest = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::size_t entry = 3084 + 16 * i;
        const AmigaLayout layout = amigaLayoutOf(*readHamIlbm(ilbms[i]).encoding);
        ASSERT_TRUE(layout.words);
        const std::vector<std::uint8_t> copper = bigEndianBytes(layout.words->copper);
        const std::size_t offset = bigAt(adf, entry, 4), bytes = bigAt(adf, entry + 4, 4);
        EXPECT_EQ(offset, next);
        EXPECT_EQ(bytes % 512, 0u);
        EXPECT_EQ(bytes, (layout.words->planes.size() + copper.size() + 511) / 512 * 512);
        EXPECT_EQ(bigAt(adf, entry + 8, 4), layout.words->planes.size());
        EXPECT_EQ(bigAt(adf, entry + 12, 2), i == 0 ? 6u : 8u);
        EXPECT_EQ(bigAt(adf, entry + 14, 2), i == 0 ? 0u : 1u);  // HAM8 needs AGA
        EXPECT_TRUE(std::equal(layout.words->planes.begin(), layout.words->planes.end(), adf.begin() + static_cast<std::ptrdiff_t>(offset)));
        EXPECT_TRUE(std::equal(copper.begin(), copper.end(),
                               adf.begin() + static_cast<std::ptrdiff_t>(offset + layout.words->planes.size())));
        next = offset + bytes;
        largest = std::max(largest, bytes);
    }
    EXPECT_EQ(bigAt(adf, 3080, 4), largest);
}

// Each refusal names the file it is about, exits 1 and writes nothing.
TEST(AmigaDisk, RefusesBeforeWritingAnything) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, const std::vector<std::uint8_t>& bytes) {
        return hamconv::test::writeFileIn(dir, name, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<qsizetype>(bytes.size())));
    };
    const std::vector<std::uint8_t> goodBytes = randomIlbm(kHam6Model, {320, 256}, false, 3);
    const QString good = write(QStringLiteral("good.iff"), goodBytes);
    const QString big = write(QStringLiteral("big.iff"), randomIlbm(kHam8Model, {368, 272}, false, 4));
    const QString wide = write(QStringLiteral("wide.iff"), randomIlbm(kHam8Model, {800, 256}, false, 5));
    const QString text = hamconv::test::writeFileIn(dir, QStringLiteral("notes.iff"), "not a picture");
    const QString plain = write(QStringLiteral("plain.iff"), hamconv::test::quadrantsIlbm({16, 16}));
    const QString adf = dir.filePath(QStringLiteral("out.adf"));
    const QString link = dir.filePath(QStringLiteral("link.adf"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.adf")), link));

    struct Case {
        QStringList arguments;
        QString message;
    };
    QStringList tooMany{adf};
    for (int i = 0; i < 9; ++i) {
        tooMany << big;  // about 100 KB each: 8 fit on 880 KB
    }
    const Case cases[] = {
        {{adf, good, text}, text + QStringLiteral(": it is not an IFF file")},
        {{adf, plain, good}, plain + QStringLiteral(": it is not a HAM6 or HAM8 ILBM picture")},
        {{adf, wide}, wide + QStringLiteral(": 800 x 256 pixels is larger than the pictures the Amiga display shows")},
        {tooMany, big + QStringLiteral(": it does not fit on the disk (8 pictures take")},
        {{adf, dir.filePath(QStringLiteral("missing.iff"))},
         QStringLiteral("Unable to open file \"%1\": No such file").arg(dir.filePath(QStringLiteral("missing.iff")))},
        {{link, good}, QStringLiteral("Unable to write file \"%1\": it is a symbolic link").arg(link)},
        {{good, good}, QStringLiteral("Unable to write file \"%1\": it is the picture being converted").arg(good)},
        {{dir.filePath(QStringLiteral("no/such/folder.adf")), good}, QStringLiteral("Unable to write file")},
    };
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const auto result = runCli(QStringList{QStringLiteral("disk")} + c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        EXPECT_EQ(hamconv::test::asBytes(hamconv::test::readFile(good)), goodBytes);
    }

    const auto usage = runCli({QStringLiteral("disk"), QStringLiteral("--seconds"), QStringLiteral("0"), adf, good});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.err.contains(QLatin1String("--seconds needs a whole number from 1 to 1200")));

    const auto written = runCli({QStringLiteral("disk"), QStringLiteral("--seconds"), QStringLiteral("5"), adf, good, big});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_EQ(written.out, adf + QStringLiteral(": 2 pictures written\n"));
    EXPECT_EQ(QFileInfo(adf).size(), 901120);
}

}  // namespace
}  // namespace ham
