#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"
#include "tests/ilbm_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ham {
namespace {

using hamconv::test::handMadeIlbm;
using hamconv::test::noiseFrame;
using hamconv::test::photoLikeFrame;

constexpr SearchSettings kSmall{3, 2, 1};

std::uint32_t big(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int b = 0; b < count; ++b) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(b)];
    }
    return value;
}

struct Chunk {
    std::string id;
    std::size_t at;  // of its data
    std::size_t length;
};

// The chunks of a FORM ILBM, checked to lie end to end on even offsets up to the file's end.
std::vector<Chunk> chunksOf(std::span<const std::uint8_t> file) {
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
    EXPECT_EQ(big(file, 4, 4), file.size() - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "ILBM");
    std::vector<Chunk> chunks;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        EXPECT_EQ(at % 2, 0u);
        const std::size_t length = big(file, at + 4, 4);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                          at + 8, length});
        at += 8 + length + length % 2;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

Encoding encoded(const Frame& frame, const DecodingModel& model, double dither = 0, int lineChanges = 0) {
    SearchSettings settings = kSmall;
    settings.dither = dither;
    settings.lineChanges = lineChanges;
    return encodeForQuality(frame, model, settings);
}

TEST(IlbmFile, ChunksInOrderWithTheirLengthsAndTheDisplayModeForTheSize) {
    struct Case {
        FrameSize size;
        const DecodingModel* model;
        std::uint32_t camg;
        PixelAspect aspect;
    };
    const Case cases[] = {
        {{320, 256}, &kHam8Model, kCamgHam, {1, 1}},
        {{320, 256}, &kHam6Model, kCamgHam, {1, 1}},
        {{640, 512}, &kHam8Model, kCamgHam | kCamgHires | kCamgLace, {1, 1}},
        {{640, 256}, &kHam6Model, kCamgHam | kCamgHires, {1, 2}},
        {{320, 512}, &kHam8Model, kCamgHam | kCamgLace, {2, 1}},
        {{17, 16}, &kHam8Model, kCamgHam, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const Encoding encoding = encoded(noiseFrame(1, c.size), *c.model);
        const std::vector<std::uint8_t> file = ilbmFileOf(encoding);
        const std::vector<Chunk> chunks = chunksOf(file);
        ASSERT_EQ(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].id, "BMHD");
        EXPECT_EQ(chunks[0].length, 20u);
        EXPECT_EQ(chunks[1].id, "CMAP");
        EXPECT_EQ(chunks[1].length, 3u * static_cast<std::size_t>(c.model->paletteSize));
        EXPECT_EQ(chunks[2].id, "CAMG");
        EXPECT_EQ(chunks[2].length, 4u);
        EXPECT_EQ(chunks[3].id, "BODY");

        const auto bmhd = std::span(file).subspan(chunks[0].at, 20);
        EXPECT_EQ(big(bmhd, 0, 2), static_cast<std::uint32_t>(c.size.width));
        EXPECT_EQ(big(bmhd, 2, 2), static_cast<std::uint32_t>(c.size.height));
        EXPECT_EQ(bmhd[8], c.model->modifyBits + 2);  // planes
        EXPECT_EQ(bmhd[9], 0);                        // no mask
        EXPECT_EQ(bmhd[10], 1);                       // ByteRun1
        EXPECT_EQ((PixelAspect{bmhd[14], bmhd[15]}), c.aspect);
        EXPECT_EQ(big(bmhd, 16, 2), static_cast<std::uint32_t>(c.size.width));
        EXPECT_EQ(big(bmhd, 18, 2), static_cast<std::uint32_t>(c.size.height));
        EXPECT_EQ(big(file, chunks[2].at, 4), c.camg);
        EXPECT_EQ(displayModeFor(c.size).pixelAspect, c.aspect);

        // The BODY unpacks to exactly its rows: each plane line padded to 16 bits, the padding 0.
        const std::size_t lineBytes = static_cast<std::size_t>((c.size.width + 15) / 16 * 2);
        const auto planes = static_cast<std::size_t>(c.model->modifyBits + 2);
        std::vector<std::uint8_t> body(lineBytes * planes * static_cast<std::size_t>(c.size.height));
        EXPECT_EQ(unpackByteRun1(std::span(file).subspan(chunks[3].at, chunks[3].length), body), chunks[3].length);
        for (std::size_t line = 0; line < planes * static_cast<std::size_t>(c.size.height); ++line) {
            for (auto x = static_cast<std::size_t>(c.size.width); x < lineBytes * 8; ++x) {
                ASSERT_EQ((body[line * lineBytes + x / 8] >> (7 - x % 8)) & 1, 0) << "line " << line << ", x " << x;
            }
        }
    }
}

TEST(ByteRun1, PacksAndUnpacksEveryKindOfRow) {
    std::mt19937 random(3);
    std::vector<std::vector<std::uint8_t>> rows = {
        {}, {7}, {7, 7}, {7, 7, 7}, {1, 2, 3}, std::vector<std::uint8_t>(128, 9), std::vector<std::uint8_t>(129, 9),
        std::vector<std::uint8_t>(300, 0),
    };
    std::vector<std::uint8_t> mixed, noise;
    for (int i = 0; i < 1000; ++i) {
        noise.push_back(static_cast<std::uint8_t>(random()));
        mixed.push_back(static_cast<std::uint8_t>(i % 200 < 130 ? 5 : random() % 3));
    }
    rows.push_back(noise);
    rows.push_back(mixed);
    for (const auto& row : rows) {
        const std::vector<std::uint8_t> packed = packByteRun1(row);
        std::vector<std::uint8_t> unpacked(row.size());
        EXPECT_EQ(unpackByteRun1(packed, unpacked), packed.size()) << row.size();
        EXPECT_EQ(unpacked, row);
        // Never more than a count byte for each 128 taken as they are, and never -128.
        EXPECT_LE(packed.size(), row.size() + (row.size() + 127) / 128);
    }
    EXPECT_LE(packByteRun1(std::vector<std::uint8_t>(300, 0)).size(), 6u);
}

TEST(ByteRun1, RefusesDataThatEndsEarlyOrRunsPastTheRow) {
    std::vector<std::uint8_t> out(4);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},                  // nothing
        {3, 1, 2},           // 4 bytes said, 2 there
        {0xFC, 1},           // 5 repeated into 4
        {4, 1, 2, 3, 4, 5},  // 5 taken into 4
        {1, 1, 2, 0xFF},     // a run with no byte to repeat
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(unpackByteRun1(bad[i], out)) << "case " << i;
    }
    EXPECT_EQ(unpackByteRun1(std::vector<std::uint8_t>{0xFD, 1, 9}, out), 2u);  // 4 repeated: the rest is not read
    // -128 is skipped.
    EXPECT_EQ(unpackByteRun1(std::vector<std::uint8_t>{0x80, 0xFD, 6}, out), 3u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{6, 6, 6, 6}));
}

TEST(DecodingModels, EachCodeDoesWhatItsModeSays) {
    Palette palette{};
    palette[0] = colourValue(1, 2, 3);
    palette[5] = colourValue(0x11, 0x22, 0x33);
    const ColourValue held = colourValue(0x13, 0x46, 0x8B);  // low bits 3, 2, 3
    struct Case {
        const DecodingModel* model;
        CodeByte code;
        ColourValue after;
    };
    const Case cases[] = {
        {&kHamFileModel, 0x05, colourValue(0x11, 0x22, 0x33)},
        {&kHamFileModel, 0x7F, colourValue(252, 0x46, 0x8B)},         // red, set whole
        {&kHamFileModel, 0x80, colourValue(0x13, 0, 0x8B)},           // green
        {&kHamFileModel, 0xC1, colourValue(0x13, 0x46, 4)},           // blue
        {&kHam8Model, 0x05, colourValue(0x11, 0x22, 0x33)},
        {&kHam8Model, 0x40 | 0x20, colourValue(0x13, 0x46, 0x83)},    // 01: blue, low 2 bits kept
        {&kHam8Model, 0x80 | 0x3F, colourValue(0xFF, 0x46, 0x8B)},    // 10: red
        {&kHam8Model, 0xC0 | 0x00, colourValue(0x13, 0x02, 0x8B)},    // 11: green
        {&kHam6Model, 0x05, colourValue(0x11, 0x22, 0x33)},
        {&kHam6Model, 0x10 | 0x0F, colourValue(0x13, 0x46, 0xFF)},    // 01: blue, 4 bits widened
        {&kHam6Model, 0x20 | 0x01, colourValue(0x11, 0x46, 0x8B)},    // 10: red
        {&kHam6Model, 0x30 | 0x0A, colourValue(0x13, 0xAA, 0x8B)},    // 11: green
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.model->after(held, c.code, palette), c.after) << std::hex << int(c.code);
    }
    // Rows of the HAM file carry on; Amiga rows start from entry 0.
    EXPECT_EQ(kHamFileModel.rowStart(held, palette), held);
    EXPECT_EQ(kHam8Model.rowStart(held, palette), palette[0]);
    // HAM6 palette entries hold 4 bits a channel.
    EXPECT_EQ(kHam6Model.paletteColour(0x13, 0x46, 0xFF), colourValue(0x11, 0x44, 0xFF));
}

// Each model's decoder shows what its encoder predicted, from a written file
// too; in ILBM every row starts with a palette code.
TEST(DecodingModels, DecodersShowWhatTheEncodersPredict) {
    struct Case {
        const DecodingModel* model;
        Frame frame;
        double dither;
        int lineChanges = 0;  // sliced: the file carries a palette for each line
    };
    const Case cases[] = {
        {&kHamFileModel, photoLikeFrame(), 0},
        {&kHam8Model, photoLikeFrame({320, 256}), 0},
        {&kHam8Model, noiseFrame(4, {33, 21}), 1},
        {&kHam8Model, photoLikeFrame({448, 1120}), 0.5},
        {&kHam8Model, photoLikeFrame({320, 256}), 0.85, 5},
        {&kHam8Model, noiseFrame(6, {40, 30}), 0, 64},
        {&kHam6Model, photoLikeFrame({320, 256}), 0},
        {&kHam6Model, noiseFrame(5, {17, 16}), 0},
        {&kHam6Model, photoLikeFrame({101, 40}), 1},
        {&kHam6Model, photoLikeFrame({320, 256}), 0.85, 14},
        {&kHam6Model, noiseFrame(7, {33, 21}), 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame.width()) + "x" + std::to_string(c.frame.height()) + " " +
                     std::to_string(c.model->modifyBits + 2) + " planes, dither " + std::to_string(c.dither) +
                     ", line changes " + std::to_string(c.lineChanges));
        const Encoding encoding = encoded(c.frame, *c.model, c.dither, c.lineChanges);
        EXPECT_EQ(encoding.linePalettes.empty(), c.lineChanges == 0);
        const Frame shown = shownFrame(encoding);
        EXPECT_EQ(squaredErrorBetween(c.frame, shown), encoding.squaredError);
        if (c.model == &kHamFileModel) {
            EXPECT_EQ(*decodeHamFile(hamFileOf(encoding)), shown);
            continue;
        }
        const IlbmReading read = readIlbm(ilbmFileOf(encoding));
        ASSERT_TRUE(read.picture) << read.problem;
        EXPECT_EQ(read.picture->shown, shown);
        for (int y = 0; y < c.frame.height(); ++y) {
            ASSERT_EQ(c.model->channelOf(encoding.codes[static_cast<std::size_t>(y * c.frame.width())]), -1)
                << "row " << y;
        }
        for (int k = c.model->paletteSize; k < kPaletteSize; ++k) {
            EXPECT_EQ(encoding.palette[static_cast<std::size_t>(k)], 0u);
        }
    }
}

// 2 x 2 pixels of 2 planes, uncompressed, with a mask plane and a chunk to pass over.
std::vector<std::uint8_t> smallIndexedIlbm() {
    return handMadeIlbm({
        {"BMHD", {0, 2, 0, 2, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 10, 11, 0, 2, 0, 2}},
        {"CMAP", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"ANNO", {'h', 'i', '!'}},
        // Row 0: pixels 1, 2; row 1: pixels 3, 0. Each row: plane 0, plane 1, mask, 2 bytes each.
        {"BODY", {0x80, 0, 0x40, 0, 0xFF, 0, 0x80, 0, 0x80, 0, 0xFF, 0}},
    });
}

TEST(ReadIlbm, ReadsPlainIndexedPicturesUncompressedWithAMask) {
    const IlbmReading read = readIlbm(smallIndexedIlbm());
    ASSERT_TRUE(read.picture) << read.problem;
    const Frame& shown = read.picture->shown;
    ASSERT_EQ(shown.size(), (FrameSize{2, 2}));
    EXPECT_EQ(shown.at(0, 0), colourValue(255, 0, 0));
    EXPECT_EQ(shown.at(1, 0), colourValue(0, 255, 0));
    EXPECT_EQ(shown.at(0, 1), colourValue(0, 0, 255));
    EXPECT_EQ(shown.at(1, 1), colourValue(0, 0, 0));
    EXPECT_EQ(read.picture->pixelAspect, (PixelAspect{10, 11}));
}

TEST(ReadIlbm, ExtraHalfBriteShowsTheUpperColoursAtHalfBrightness) {
    std::vector<std::uint8_t> cmap(32 * 3, 0);
    cmap[15] = 200, cmap[16] = 100, cmap[17] = 51;  // entry 5
    // One pixel of value 37 = 32 + 5 in 6 planes: bits 0, 2 and 5 set.
    const IlbmReading read = readIlbm(handMadeIlbm({
        {"BMHD", {0, 1, 0, 1, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1}},
        {"CMAP", cmap},
        {"CAMG", {0, 0, 0, 0x80}},
        {"BODY", {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x80, 0}},
    }));
    ASSERT_TRUE(read.picture) << read.problem;
    EXPECT_EQ(read.picture->shown.at(0, 0), colourValue(100, 50, 25));
}

TEST(ReadIlbm, RefusesWhatIsNotAReadableIlbmWithAClearMessage) {
    const std::vector<std::uint8_t> good = ilbmFileOf(encoded(noiseFrame(2, {40, 20}), kHam8Model));
    const std::vector<Chunk> chunks = chunksOf(good);
    const auto changed = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> file = good;
        change(file);
        return file;
    };
    const auto setBig = [](std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) {
            file[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - b)));
        }
    };
    const std::size_t bmhd = chunks[0].at, body = chunks[3].at;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* message;
    };
    const Case cases[] = {
        {"a HAM file", std::vector<std::uint8_t>(kFileSize, 0), "not an IFF file"},
        {"too short", {'F', 'O', 'R', 'M'}, "not an IFF file"},
        {"another IFF type", changed([](auto& f) { f[8] = '8'; f[9] = 'S'; f[10] = 'V'; f[11] = 'X'; }),
         "of type \"8SVX\", not a picture that is read"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 10), "cut short: its FORM says"},
        {"a chunk past the FORM", changed([&](auto& f) { setBig(f, chunks[1].at - 4, 1000000, 4); }),
         "its CMAP chunk is cut short"},
        {"BODY overruns", changed([&](auto& f) { f[body] = 0x81; f[body + 1] = 0; }), "does not unpack"},
        {"BODY ends early", changed([&](auto& f) { setBig(f, body - 4, 3, 4); setBig(f, 4, static_cast<std::uint32_t>(body + 4 - 8), 4); f.resize(body + 4); }),
         "does not unpack"},
        {"huge", changed([&](auto& f) { setBig(f, bmhd, 60000, 2); setBig(f, bmhd + 2, 60000, 2); }),
         "too large: 60000 x 60000"},
        {"no pixels", changed([&](auto& f) { setBig(f, bmhd, 0, 2); }), "declares no pixels"},
        {"no CMAP", changed([&](auto& f) { f[chunks[1].at - 8] = 'X'; }), "no CMAP colour map"},
        {"no BMHD", changed([&](auto& f) { f[bmhd - 8] = 'X'; }), "no BMHD header"},
        {"no BODY", changed([&](auto& f) { f[body - 8] = 'X'; }), "no BODY"},
        {"12 planes", changed([&](auto& f) { f[bmhd + 8] = 12; }), "12 bitplanes; 1 to 8, 24 or 32 can be read"},
        {"HAM of 7 planes", changed([&](auto& f) { f[bmhd + 8] = 7; }), "HAM with 7 bitplanes"},
        {"unknown packing", changed([&](auto& f) { f[bmhd + 10] = 3; }), "packed in an unknown way (3)"},
    };
    for (const Case& c : cases) {
        const IlbmReading read = readIlbm(c.file);
        EXPECT_FALSE(read.picture) << c.name;
        EXPECT_NE(read.problem.find(c.message), std::string::npos) << c.name << ": " << read.problem;
    }
    EXPECT_TRUE(readIlbm(good).picture);
}

}  // namespace
}  // namespace ham
