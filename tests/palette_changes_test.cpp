// Palettes that change between lines: the PCHG chunk we write, and the PCHG,
// SHAM and CTBL chunks we read, whole or damaged.
#include "conversion/encoding/palette_changes.h"

#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"
#include "tests/ilbm_files.h"

#include <gtest/gtest.h>

#include <string>

namespace ham {
namespace {

using hamconv::test::bmhdOf;
using hamconv::test::bodyOf;
using hamconv::test::changingPalettes;
using hamconv::test::cmapOf;
using hamconv::test::handMadeIlbm;
using hamconv::test::huffmanPackedPchg;
using hamconv::test::withChunkBeforeBody;
using Bytes = std::vector<std::uint8_t>;

// Reads a PCHG chunk by itself, with no SHAM or CTBL beside it and no file around it. `base` holds
// the colours in force before the chunk's first change.
RowColoursReading readPchg(std::span<const std::uint8_t> pchg, std::span<const ColourValue> base, int height) {
    PaletteChangeChunks chunks;
    chunks.pchg = pchg;
    return readRowColours(chunks, base, height, false);
}

TEST(PchgChunk, HeaderMaskAndLinesOfASmallCase) {
    // 34 lines, so that the mask takes two longs; changes before lines 1 and 33.
    const ColourValue grey = colourValue(0x11, 0x22, 0x33);
    std::vector<Palette> palettes(34, Palette{});
    palettes[0].fill(grey);
    palettes[1] = palettes[0];
    // In 12 bits this is 0xF08, written as the word 0x2F08 with the register in the top four bits.
    palettes[1][2] = colourValue(0xFF, 0x00, 0x88);
    // Red goes from 0x11 to 0x12, and both have the top digit 1. The 12-bit chunk therefore leaves
    // this change out and the 24-bit one has it, which is why their totals are 3 and 4.
    palettes[1][5] = colourValue(0x12, 0x22, 0x33);  // the same in 12 bits
    // Four bits can't hold register 17, so the 12-bit form counts it in a second bank, as 17 - 16
    // = 1: the word is 0x1135.
    palettes[1][17] = colourValue(0x12, 0x34, 0x56);
    palettes[1][40] = colourValue(1, 2, 3);          // past the registers written
    for (std::size_t y = 2; y < palettes.size(); ++y) {
        palettes[y] = palettes[1];
    }
    palettes[33][0] = colourValue(0xAB, 0xCD, 0xEF);

    const Bytes twelve = {
        0, 0, 0, 1, 0, 0, 0, 34, 0, 2, 0, 0, 0, 17, 0, 2, 0, 0, 0, 3,  // header: 2 lines, registers 0-17, 3 changes
        0x40, 0, 0, 0, 0x40, 0, 0, 0,                                  // lines 1 and 33
        1, 1, 0x2F, 0x08, 0x11, 0x35,                                  // register 2, then 17 in the second bank
        1, 0, 0x0A, 0xCE,                                              // register 0
    };
    EXPECT_EQ(pchgChunkData(palettes, 18, ChangeDepth::TwelveBit), twelve);
    const Bytes twentyFour = {
        0, 0, 0, 2, 0, 0, 0, 34, 0, 2, 0, 0, 0, 17, 0, 3, 0, 0, 0, 4,
        0x40, 0, 0, 0, 0x40, 0, 0, 0,
        0, 3, 0, 2, 0, 0xFF, 0x88, 0x00, 0, 5, 0, 0x12, 0x33, 0x22, 0, 17, 0, 0x12, 0x56, 0x34,  // alpha, red, blue, green
        0, 1, 0, 0, 0, 0xAB, 0xEF, 0xCD,
    };
    EXPECT_EQ(pchgChunkData(palettes, 18, ChangeDepth::TwentyFourBit), twentyFour);

    // 12 bits reach no further than register 31; 24 bits reach them all.
    const auto maxRegister = [](const Bytes& pchg) { return pchg[12] << 8 | pchg[13]; };
    // With all 64 registers allowed, the change to register 40 is still left out in 12 bits, and
    // the highest register named stays 17.
    EXPECT_EQ(maxRegister(pchgChunkData(palettes, 64, ChangeDepth::TwelveBit)), 17);
    EXPECT_EQ(maxRegister(pchgChunkData(palettes, 64, ChangeDepth::TwentyFourBit)), 40);

    // One palette for every line: no changes at all.
    const std::vector<Palette> still(3, palettes[0]);
    // The mask is written even when it is empty: 20 bytes of header and one long of zeros for
    // three lines.
    EXPECT_EQ(pchgChunkData(still, 16, ChangeDepth::TwelveBit),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// What we write reads back as the palettes written, packed or not, alone and in a whole picture.
TEST(PchgChunk, ReadsBackAsWritten) {
    struct Case {
        const DecodingModel* model;
        FrameSize size;
        int changes;  // at most, each line
    };
    // The heights need masks of one to ten longs: 33 lines need a second long for the last line
    // alone, and 300 need ten. A single line can have no changes at all.
    const Case cases[] = {
        {&kHam8Model, {37, 19}, 3}, {&kHam8Model, {64, 300}, 64}, {&kHam8Model, {20, 1}, 3},
        {&kHam6Model, {17, 33}, 2}, {&kHam6Model, {50, 70}, 16},
    };
    // The seed moves on with each case, so that no two cases share their random palettes.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const bool ham8 = c.model == &kHam8Model;
        SCOPED_TRACE(std::string(ham8 ? "HAM8 " : "HAM6 ") + std::to_string(c.size.width) + "x" +
                     std::to_string(c.size.height));
        const std::vector<Palette> palettes =
            changingPalettes(seed++, c.size.height, c.model->paletteSize, c.model->paletteStep, c.changes);
        // The rows are compared exactly below, so the HAM6 palettes must hold only colours that 12
        // bits can express.
        const Bytes pchg =
            pchgChunkData(palettes, c.model->paletteSize, ham8 ? ChangeDepth::TwentyFourBit : ChangeDepth::TwelveBit);
        const auto registers = static_cast<std::size_t>(c.model->paletteSize);
        // The packed chunk must give the same rows as the plain one it was made from.
        for (const Bytes& data : {pchg, huffmanPackedPchg(pchg)}) {
            const RowColoursReading read = readPchg(data, std::span(palettes[0]).first(registers), c.size.height);
            ASSERT_TRUE(read.rows) << read.problem;
            for (int y = 0; y < c.size.height; ++y) {
                const auto row = read.rows->row(y);
                // Stops at the first wrong row, since a missed change would also spoil the rows
                // after it.
                ASSERT_TRUE(std::equal(row.begin(), row.end(), palettes[static_cast<std::size_t>(y)].begin()))
                    << "row " << y;
            }
        }

        // The noise only supplies codes. They need not suit the new palettes, as the expected
        // picture is decoded from the same codes with the same palettes.
        Encoding encoding = encodeForQuality(hamconv::test::noiseFrame(seed, c.size), *c.model, {3, 2, 1});
        encoding.palette = palettes[0];
        const Bytes file = withChunkBeforeBody(ilbmFileOf(encoding), "PCHG", huffmanPackedPchg(pchg));
        const IlbmReading read = readIlbm(file);
        ASSERT_TRUE(read.picture) << read.problem;
        EXPECT_EQ(read.picture->shown, decodeCodes(*c.model, palettes, encoding.codes, c.size));
    }
}

// A picture of 4 colours, 4 pixels a row showing registers 0 to 3, with the given chunks before its BODY.
constexpr FrameSize kRegisterRows{4, 6};
// Column x shows register x on each of the six rows, so a pixel at (1, y) tells what register 1
// held on line y. Two planes are enough for codes 0 to 3. CAMG is written as a big-endian long,
// and the BODY goes last.
Bytes registerRows(const std::vector<hamconv::test::IlbmChunk>& chunks, std::uint32_t camg = 0) {
    const std::vector<CodeByte> codes = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    const std::vector<ColourValue> greys = {colourValue(0, 0, 0), colourValue(0x11, 0x11, 0x11),
                                            colourValue(0x22, 0x22, 0x22), colourValue(0x33, 0x33, 0x33)};
    std::vector<hamconv::test::IlbmChunk> all = {
        {"BMHD", bmhdOf(kRegisterRows, 2)},
        {"CMAP", cmapOf(greys, 4)},
        {"CAMG", {static_cast<std::uint8_t>(camg >> 24), static_cast<std::uint8_t>(camg >> 16),
                  static_cast<std::uint8_t>(camg >> 8), static_cast<std::uint8_t>(camg)}},
    };
    all.insert(all.end(), chunks.begin(), chunks.end());
    all.emplace_back("BODY", bodyOf(codes, kRegisterRows, 2));
    return handMadeIlbm(all);
}

// An unpacked 12-bit PCHG: header fields, the mask's first long, then the lines' bytes.
Bytes smallPchg(int startLine, int lineCount, std::uint32_t mask, const Bytes& lines, int flags = 1) {
    // The start line is a signed word: -2 is written as 0xFF 0xFE. The line count must fit in one
    // byte. The later fields, such as the highest register (3) and the total of changes (1), stay
    // the same whatever `lines` holds, so cases can contradict them. Flags 1 means 12-bit changes
    // and 2 means 24-bit ones.
    Bytes pchg = {0, static_cast<std::uint8_t>(0), 0, static_cast<std::uint8_t>(flags),
                  static_cast<std::uint8_t>(startLine >> 8), static_cast<std::uint8_t>(startLine),
                  0, static_cast<std::uint8_t>(lineCount), 0, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1};
    // One long for each 32 lines begun: 40 lines take (40 + 31) / 32 = 2. `mask` fills the first
    // and the others are zero, so changes can be marked on the first 32 lines only.
    for (int lng = 0; lng < (lineCount + 31) / 32; ++lng) {
        for (int b = 3; b >= 0; --b) {
            pchg.push_back(static_cast<std::uint8_t>(lng == 0 ? mask >> (8 * b) : 0));
        }
    }
    pchg.insert(pchg.end(), lines.begin(), lines.end());
    return pchg;
}

// Palettes of 16 words, 32 bytes each, as SHAM and CTBL hold them. SHAM puts a version word in
// front, CTBL doesn't. Registers other than 1 are magenta, 0x0F0F.
Bytes wholePalettes(std::initializer_list<std::uint16_t> firstColours, bool version) {
    Bytes data;
    if (version) {
        data = {0, 0};
    }
    for (const std::uint16_t colour : firstColours) {
        for (int k = 0; k < 16; ++k) {
            const std::uint16_t word = k == 1 ? colour : 0x0F0F;  // register 1 tells the palettes apart
            data.push_back(static_cast<std::uint8_t>(word >> 8));
            data.push_back(static_cast<std::uint8_t>(word));
        }
    }
    return data;
}

// Widens each four-bit digit to eight bits by repeating it: 0x8 * 17 = 0x88 and 0xF * 17 = 0xFF.
// The top four bits of `rgb` must be zero, since red is not masked.
ColourValue twelve(std::uint16_t rgb) { return colourValue((rgb >> 8) * 17, (rgb >> 4 & 0xF) * 17, (rgb & 0xF) * 17); }

TEST(ReadIlbm, ShowsEachRowWithTheColoursItsLineWasGiven) {
    const ColourValue grey1 = colourValue(0x11, 0x11, 0x11), magenta = twelve(0xF0F);
    const ColourValue red = twelve(0xF00), green = twelve(0x0F0), blue = twelve(0x00F);
    struct Case {
        const char* name;
        Bytes file;
        std::vector<ColourValue> register1;  // each row's
        // The colour register 2 has on the last row. The default is the CMAP's grey, for chunks
        // that leave it alone; a whole palette turns it magenta.
        ColourValue register2Last = colourValue(0x22, 0x22, 0x22);
    };
    // Changes to register 1 (word 0x1RGB) or 2.
    const Case cases[] = {
        {"PCHG on lines 1 and 3",
         registerRows({{"PCHG", smallPchg(0, 6, 0x50000000, {1, 0, 0x1F, 0x00, 1, 0, 0x10, 0xF0})}}),
         {grey1, red, red, green, green, green}},
        {"PCHG starting above the picture",
         registerRows({{"PCHG", smallPchg(-2, 8, 0xA0000000 | 0x02000000, {1, 0, 0x1F, 0x00, 1, 0, 0x10, 0xF0, 1, 0,
                                                                            0x10, 0x0F})}}),
         {green, green, green, green, blue, blue}},
        {"PCHG starting below the top, past the bottom",
         registerRows({{"PCHG", smallPchg(4, 40, 0xC0000000 | 0x00000001, {1, 0, 0x1F, 0x00, 1, 0, 0x10, 0xF0, 1, 0,
                                                                            0x10, 0x0F})}}),
         {grey1, grey1, grey1, grey1, red, green}},
        // Registers 5 and 17 (the second count's 1) are past the picture's 4 and past MaxReg 3.
        {"PCHG changing registers past the picture's and past its MaxReg",
         registerRows({{"PCHG", smallPchg(0, 6, 0x40000000, {2, 1, 0x5F, 0x00, 0x1F, 0x00, 0x10, 0x0F})}}),
         {grey1, red, red, red, red, red}},
        {"24-bit PCHG, register 300 past the picture's",
         registerRows({{"PCHG", smallPchg(0, 6, 0x20000000, {0, 3, 0x01, 0x2C, 0, 9, 9, 9, 0, 1, 0, 1, 2, 3, 0, 2, 0, 4,
                                                            5, 6}, 2)}}),
         {grey1, grey1, colourValue(1, 3, 2), colourValue(1, 3, 2), colourValue(1, 3, 2), colourValue(1, 3, 2)},
         colourValue(4, 6, 5)},
        {"PCHG beside a SHAM",
         registerRows({{"SHAM", wholePalettes({0x00F}, true)},
                       {"PCHG", smallPchg(0, 6, 0x10000000, {1, 0, 0x1F, 0x00})}}),
         {grey1, grey1, grey1, red, red, red}},
        {"SHAM", registerRows({{"SHAM", wholePalettes({0xF00, 0x0F0, 0x00F, 0xF00, 0x0F0, 0x00F}, true)}}),
         {red, green, blue, red, green, blue}, magenta},
        {"SHAM whose version is not 0, read as 0",
         registerRows({{"SHAM", [] { auto d = wholePalettes({0xF00, 0x0F0}, true); d[1] = 1; return d; }()}}),
         {red, green, green, green, green, green}, magenta},
        {"SHAM interlaced, a palette for each pair of lines",
         registerRows({{"SHAM", wholePalettes({0xF00, 0x0F0, 0x00F}, true)}}, kCamgLace),
         {red, red, green, green, blue, blue}, magenta},
        {"SHAM with fewer palettes than lines, and half a palette",
         registerRows({{"SHAM", [] { auto d = wholePalettes({0xF00, 0x0F0}, true); d.resize(d.size() + 16, 0); return d; }()}}),
         {red, green, green, green, green, green}, magenta},
        {"CTBL, interlaced or not",
         registerRows({{"CTBL", wholePalettes({0xF00, 0x0F0, 0x00F, 0xF00, 0x0F0, 0x00F}, false)}}, kCamgLace),
         {red, green, blue, red, green, blue}, magenta},
    };
    // Changes to registers the picture lacks are skipped, but their bytes must still be consumed,
    // or the next change would be read from the wrong place. A palette or change stays in force
    // until the next one, so a SHAM with too few palettes keeps its last whole one down to the
    // bottom.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IlbmReading read = readIlbm(c.file);
        ASSERT_TRUE(read.picture) << read.problem;
        for (int y = 0; y < kRegisterRows.height; ++y) {
            // Column 1 shows register 1, which the cases change.
            EXPECT_EQ(read.picture->shown.at(1, y), c.register1[static_cast<std::size_t>(y)]) << "row " << y;
        }
        EXPECT_EQ(read.picture->shown.at(2, kRegisterRows.height - 1), c.register2Last);
    }
}

// A HAM row starts from register 0 as its line was given it: in HAM6 a modify
// of red to 0xF on each row's first pixel, then palette entry 1.
TEST(ReadIlbm, HamRowsStartFromTheirOwnRegisterZero) {
    // Two pixels on each of three rows. 0x2F is 10 1111 in bits: 10 modifies red, and 1111 is its
    // new value.
    const std::vector<CodeByte> codes = {0x2F, 0x01, 0x2F, 0x01, 0x2F, 0x01};
    const std::vector<ColourValue> cmap(16, colourValue(0x11, 0x22, 0x33));
    const Bytes sham = wholePalettes({0x0F0, 0x00F}, true);  // register 0: 0x0F0F; register 1 changes
    for (const bool pchg : {false, true}) {
        SCOPED_TRACE(pchg ? "PCHG" : "SHAM");
        const IlbmReading read = readIlbm(handMadeIlbm({
            {"BMHD", bmhdOf({2, 3}, 6)},
            {"CMAP", cmapOf(cmap, 16)},
            {"CAMG", {0, 0, 0x08, 0}},
            pchg ? hamconv::test::IlbmChunk{"PCHG", smallPchg(0, 3, 0x60000000, {1, 0, 0x0A, 0xBC, 1, 0, 0x1F, 0x00})}
                 : hamconv::test::IlbmChunk{"SHAM", sham},
            {"BODY", bodyOf(codes, {2, 3}, 6)},
        }));
        ASSERT_TRUE(read.picture) << read.problem;
        const Frame& shown = read.picture->shown;
        if (pchg) {
            // The CMAP's 0x112233 with red set to 0xFF. Had row 1 gone on from row 0 or from the
            // CMAP, its green and blue would not be 0xBB and 0xCC.
            EXPECT_EQ(shown.at(0, 0), colourValue(0xFF, 0x22, 0x33));
            EXPECT_EQ(shown.at(0, 1), colourValue(0xFF, 0xBB, 0xCC));  // register 0 changed before line 1
            EXPECT_EQ(shown.at(1, 2), twelve(0xF00));
        } else {
            // Register 0 is magenta in both palettes and its red is already 0xFF, so the modify
            // leaves it as it is. The CMAP's register 0 would have given 0xFF2233.
            EXPECT_EQ(shown.at(0, 0), colourValue(0xFF, 0, 0xFF));
            EXPECT_EQ(shown.at(1, 0), twelve(0x0F0));
            EXPECT_EQ(shown.at(0, 2), colourValue(0xFF, 0, 0xFF));
            EXPECT_EQ(shown.at(1, 2), twelve(0x00F));
        }
    }
}

TEST(ReadIlbm, ExtraHalfBriteHalvesTheColoursEachLineWasGiven) {
    // Pixels 1 and 33 (1 at half brightness) on two rows; register 1 changes before the second.
    const std::vector<CodeByte> codes = {1, 33, 1, 33};
    // The file gives 32 colours; codes 32 to 63 show the same registers at half brightness, so 33
    // is register 1 halved.
    const std::vector<ColourValue> cmap(32, colourValue(200, 100, 50));
    const IlbmReading read = readIlbm(handMadeIlbm({
        {"BMHD", bmhdOf({2, 2}, 6)},
        {"CMAP", cmapOf(cmap, 32)},
        {"CAMG", {0, 0, 0, 0x80}},
        {"PCHG", smallPchg(0, 2, 0x40000000, {1, 0, 0x18, 0x42})},
        {"BODY", bodyOf(codes, {2, 2}, 6)},
    }));
    ASSERT_TRUE(read.picture) << read.problem;
    EXPECT_EQ(read.picture->shown.at(1, 0), colourValue(100, 50, 25));
    EXPECT_EQ(read.picture->shown.at(0, 1), colourValue(0x88, 0x44, 0x22));
    EXPECT_EQ(read.picture->shown.at(1, 1), colourValue(0x44, 0x22, 0x11));
}

// A Huffman-packed 12-bit PCHG of the tree's words and the bits given, said to unpack to `size` bytes.
Bytes packedPchg(std::initializer_list<std::uint16_t> tree, std::uint32_t size, const Bytes& bits) {
    // Only the 20 bytes of header are wanted, so the resize drops the empty mask, which in a
    // packed chunk belongs to the packed data. Byte 1 set to 1 says the rest is Huffman-packed.
    Bytes pchg = smallPchg(0, 6, 0, {});
    pchg.resize(20);
    pchg[1] = 1;
    // Two big-endian longs follow the header: the tree's size in bytes, two for each word, at byte
    // 20, and the unpacked size at byte 24. The tree itself starts at byte 28.
    for (const std::uint32_t value : {static_cast<std::uint32_t>(2 * tree.size()), size}) {
        for (int b = 3; b >= 0; --b) {
            pchg.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    for (const std::uint16_t word : tree) {
        pchg.insert(pchg.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
    }
    pchg.insert(pchg.end(), bits.begin(), bits.end());
    return pchg;
}

TEST(ReadIlbm, RefusesDamagedLinePaletteChunksWithAClearMessage) {
    const Bytes good = smallPchg(0, 6, 0x40000000, {1, 0, 0x1F, 0x00});
    const Bytes packed = huffmanPackedPchg(good);
    // Works on a copy, so the chunk passed in stays whole for the other cases. The bytes written
    // must lie within it.
    const auto changed = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    // Only the low byte of the long is taken, which holds the size as long as the tree is under
    // 256 bytes.
    const std::uint8_t treeBytes = packed[23];  // the tree's size, a long from byte 20; the unpacked size from 24
    // Leaves 0x00 ("00"), 0x01 ("01") and 0x02 ("1"): the root last, its 0 side a node before it.
    const std::initializer_list<std::uint16_t> threeLeaves = {0x0100, 0x0001, 0x0002};
    // In the tree, a 1 bit reads the current word: a plain value is a leaf, a negative one an
    // offset in bytes. A 0 bit steps one word back, where 0x0100 marks a leaf. With the root at
    // byte 4, 0xFFFA (-6) leads to byte -2, before the tree, and 0xFFFF (-1) to byte 3, between
    // two words.
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"PCHG header cut short", registerRows({{"PCHG", Bytes(good.begin(), good.begin() + 19)}}),
         "its PCHG chunk is too short: 19 bytes, its header needs 20"},
        {"PCHG packed unknown", registerRows({{"PCHG", changed(good, 1, {2})}}),
         "its PCHG chunk is packed in an unknown way (2)"},
        {"PCHG of neither depth", registerRows({{"PCHG", changed(good, 3, {4})}}),
         "its PCHG chunk gives its colours in an unknown form (flags 4)"},
        {"mask longer than the chunk", registerRows({{"PCHG", Bytes(good.begin(), good.begin() + 22)}}),
         "its PCHG chunk is cut short: its line mask needs 4 bytes, 2 are left"},
        {"mask longer than the chunk, 2000 lines", registerRows({{"PCHG", changed(good, 6, {0x07, 0xD0})}}),
         "its line mask needs 252 bytes, 8 are left"},
        {"count past the data", registerRows({{"PCHG", smallPchg(0, 6, 0x40000000, {3, 2, 0x1F, 0x00})}}),
         "its PCHG chunk is cut short: the changes for line 1 need 12 bytes, 4 are left"},
        {"24-bit count past the data",
         registerRows({{"PCHG", smallPchg(0, 6, 0x60000000, {0, 1, 0, 1, 0, 1, 2, 3, 0xFF, 0xFF}, 2)}}),
         "the changes for line 2 need 393212 bytes, 2 are left"},
        {"no line's count", registerRows({{"PCHG", smallPchg(0, 6, 0x40000000, {1})}}),
         "the changes for line 1 need 2 bytes, 1 are left"},
        {"packed without sizes", registerRows({{"PCHG", Bytes(packed.begin(), packed.begin() + 26)}}),
         "its PCHG chunk is cut short: it has no room for its Huffman tree's size"},
        {"Huffman tree of an odd size", registerRows({{"PCHG", changed(packed, 23, {static_cast<std::uint8_t>(treeBytes - 1)})}}),
         "its PCHG chunk's Huffman tree is damaged: it says"},
        {"Huffman tree past the chunk", registerRows({{"PCHG", changed(packed, 20, {0, 1})}}),
         "its PCHG chunk's Huffman tree is damaged: it says 65"},
        {"no Huffman tree", registerRows({{"PCHG", packedPchg({}, 1, {0})}}),
         "its PCHG chunk's Huffman tree is damaged: it says 0 bytes"},
        {"no Huffman data", registerRows({{"PCHG", Bytes(packed.begin(), packed.begin() + 28 + treeBytes)}}),
         "its PCHG chunk says it unpacks to 8 bytes, more than its 0 bytes of Huffman data can hold"},
        {"absurd unpacked size", registerRows({{"PCHG", changed(packed, 24, {0xFF, 0xFF, 0xFF, 0xFF})}}),
         "its PCHG chunk says it unpacks to 4294967295 bytes, more than its 4 bytes of Huffman data can hold"},
        {"unpacked size past the limit, bits enough",
         registerRows({{"PCHG", packedPchg(threeLeaves, 64 << 20 | 1, Bytes((8 << 20) + 1, 0))}}),
         "its PCHG chunk says it unpacks to 67108865 bytes, more than an ILBM picture may hold here"},
        {"Huffman data running out", registerRows({{"PCHG", packedPchg(threeLeaves, 5, {0x00})}}),
         "its PCHG chunk is cut short: its Huffman data ends after 4 of the 5 bytes it unpacks to"},
        {"Huffman tree pointing before itself", registerRows({{"PCHG", packedPchg({0x0100, 0x0001, 0xFFFA}, 1, {0x80})}}),
         "its PCHG chunk's Huffman tree is damaged: it points outside itself"},
        {"Huffman tree pointing between its words", registerRows({{"PCHG", packedPchg({0x0100, 0x0001, 0xFFFF}, 1, {0x80})}}),
         "it points outside itself"},
        {"Huffman tree running off its start", registerRows({{"PCHG", packedPchg({0x0001, 0x0002}, 1, {0x00})}}),
         "it points outside itself"},
        {"SHAM without its version", registerRows({{"SHAM", {0}}}), "its SHAM chunk is too short to hold its version"},
    };
    // Some of the numbers: 2000 lines need 63 longs, 252 bytes. Counts of 3 and 2 need 2 + 5 * 2 =
    // 12 bytes, and a 24-bit count of 65535 needs 2 + 65535 * 6 = 393212. A code takes at least
    // one bit, so n bytes of data unpack to at most 8 * n; the case past the limit has just enough
    // data to get by that check and meet the next one.
    for (const Case& c : cases) {
        const IlbmReading read = readIlbm(c.file);
        EXPECT_FALSE(read.picture) << c.name;
        // A message need only contain the text, so a case may leave out the parts that depend on
        // the tree's size.
        EXPECT_NE(read.problem.find(c.message), std::string::npos) << c.name << ": " << read.problem;
    }
    // The undamaged chunks must read, or the refusals above could have come from something other
    // than the damage.
    for (const Bytes& pchg : {good, packed}) {
        const IlbmReading read = readIlbm(registerRows({{"PCHG", pchg}}));
        ASSERT_TRUE(read.picture) << read.problem;
        EXPECT_EQ(read.picture->shown.at(1, 1), twelve(0xF00));
    }
    // The tree the damaged ones were made from reads.
    const IlbmReading read = readIlbm(registerRows({{"PCHG", packedPchg(threeLeaves, 4, {0x00})}}));
    // Eight zero bits are four "00" codes, which unpack to four zero bytes: an empty mask for the
    // six lines, so nothing changes. Asking the same byte for five is the case above that runs out
    // after four.
    EXPECT_TRUE(read.picture) << read.problem;
}

}  // namespace
}  // namespace ham
