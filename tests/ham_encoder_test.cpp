#include "conversion/encoding/ham_encoder.h"
#include "tests/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace ham {

void PrintTo(const HeldColour& c, std::ostream* os) {
    *os << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

namespace {

Palette paletteOf(ColourValue fill, const std::map<int, ColourValue>& entries = {}) {
    Palette palette;
    palette.fill(fill);
    for (const auto& [k, c] : entries) {
        palette[static_cast<std::size_t>(k)] = c;
    }
    return palette;
}

struct PixelCase {
    const char* name;
    ColourValue pixel;
    Palette palette;
    HeldColour heldBefore;
    CodeByte expectedCode;
    HeldColour expectedHeld;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class EncodePixel : public testing::TestWithParam<PixelCase> {};

TEST_P(EncodePixel, GivesCodeAndHeldColour) {
    const PixelCase& c = GetParam();
    HeldColour held = c.heldBefore;
    EXPECT_EQ(encodePixel(c.pixel, c.palette, held), c.expectedCode);
    EXPECT_EQ(held, c.expectedHeld);
}

const ColourValue kWhite = 0x00FFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Rules, EncodePixel,
    testing::Values(
        // A modify that would reach the target exactly still loses the tie to the palette.
        PixelCase{"PaletteWinsTie", colourValue(12, 20, 28), paletteOf(kWhite, {{5, colourValue(12, 20, 28)}}),
                  {12, 20, 0}, 0x05, {12, 20, 28}},
        PixelCase{"LowestIndexWinsEqualDistances", colourValue(100, 100, 100),
                  paletteOf(0, {{2, colourValue(110, 100, 100)}, {4, colourValue(90, 100, 100)}}), {0, 0, 0},
                  0x02, {110, 100, 100}},
        PixelCase{"LowestIndexWinsExactDuplicates", colourValue(100, 100, 100),
                  paletteOf(0, {{3, colourValue(100, 100, 100)}, {7, colourValue(100, 100, 100)}}), {0, 0, 0},
                  0x03, {100, 100, 100}},
        // Held colour already on target: all differences 0, so a red modify that changes nothing.
        PixelCase{"HeldOnTargetGivesRedModify", colourValue(40, 80, 120), paletteOf(0), {40, 80, 120}, 0x4A,
                  {40, 80, 120}},
        PixelCase{"RedBeatsGreenOnTie", colourValue(60, 29, 0), paletteOf(kWhite), {0, 0, 0}, 0x4F, {60, 0, 0}},
        PixelCase{"GreenBeatsBlueOnTie", colourValue(0, 11, 60), paletteOf(kWhite), {0, 0, 0}, 0x82, {0, 8, 0}},
        // The modify changes one channel only; the others stay as held.
        PixelCase{"ModifyKeepsOtherChannels", colourValue(200, 100, 50), paletteOf(0), {200, 0, 52}, 0x99,
                  {200, 100, 52}},
        // 253..255 are lowered to 252 = 63 * 4; palette entries keep 255, so they are 3 levels off.
        PixelCase{"ClampsTo252", colourValue(255, 254, 253), paletteOf(kWhite), {252, 252, 0}, 0xFF,
                  {252, 252, 252}},
        PixelCase{"ValueThreeGivesZero", colourValue(3, 0, 0), paletteOf(colourValue(200, 200, 200)),
                  {100, 0, 0}, 0x40, {0, 0, 0}},
        // Outside a bitmap: all 32 bits set, read as white and clamped; the modify loses at 7308 to 180.
        PixelCase{"OutsidePictureIsClampedWhite", kOutsidePicture, paletteOf(kOutsidePicture), {0, 0, 0}, 0x00,
                  {255, 255, 255}},
        PixelCase{"ModifyCloserThanPaletteWins", kWhite, paletteOf(kWhite), {255, 255, 255}, 0xBF,
                  {255, 252, 255}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> encode(const Frame& frame) {
    auto file = encodeHamFile(frame);
    EXPECT_TRUE(file.has_value());
    return file.value_or(std::vector<std::uint8_t>{});
}

TEST(EncodeHamFile, AllBlackIsAllZeroBytes) {
    const auto file = encode(Frame(0));
    ASSERT_EQ(file.size(), kFileSize);
    EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](auto b) { return b == 0; }));
}

TEST(EncodeHamFile, AllWhite) {
    const auto file = encode(Frame(kWhite));
    ASSERT_EQ(file.size(), kFileSize);
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        EXPECT_THAT(std::vector(file.begin() + 4 * k, file.begin() + 4 * k + 4),
                    testing::ElementsAre(0xFF, 0xFF, 0xFF, 0x00));
    }
    // Codes 0x00, 0xBF, 0x7F, 0xFF of pixels 0-3, stored reversed.
    EXPECT_THAT(std::vector(file.begin() + kHeaderSize, file.begin() + kHeaderSize + 4),
                testing::ElementsAre(0xFF, 0x7F, 0xBF, 0x00));
    EXPECT_TRUE(std::all_of(file.begin() + kHeaderSize + 4, file.end(), [](auto b) { return b == 0x7F; }));
}

TEST(EncodeHamFile, OutsidePictureDiffersFromWhiteOnlyInHeaderTopBytes) {
    auto outside = encode(Frame(kOutsidePicture));
    const auto white = encode(Frame(kWhite));
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        EXPECT_EQ(outside[4 * k + 3], 0xFF);
        outside[4 * k + 3] = 0x00;
    }
    EXPECT_EQ(outside, white);
}

TEST(EncodeHamFile, SamplesPaletteOnFixedGrid) {
    Frame frame(colourValue(1, 2, 3));
    for (int k = 0; k < kPaletteSize; ++k) {
        frame.set(28 * (k % 16), 70 * (k / 16), colourValue(k, 2 * k, 3 * k + 1));
    }
    const auto file = encode(frame);
    for (int k = 0; k < kPaletteSize; ++k) {
        const auto entry = std::vector(file.begin() + 4 * k, file.begin() + 4 * k + 4);
        EXPECT_THAT(entry, testing::ElementsAre(k, 2 * k, 3 * k + 1, 0)) << "entry " << k;
    }
}

TEST(EncodeHamFile, DuplicateSamplesStaySeparateEntries) {
    const Palette palette = samplePalette(Frame(colourValue(9, 8, 7)));
    EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), [](auto c) { return c == colourValue(9, 8, 7); }));
}

TEST(EncodeHamFile, HeldColourCarriesIntoNextRow) {
    // Black palette; row 0 ends in bright red, held into row 1. With the red carried,
    // row 1's first pixel needs only a blue modify; from black it would take a red one.
    Frame frame(0);
    frame.set(kFrameWidth - 1, 0, colourValue(252, 0, 0));
    frame.set(0, 1, colourValue(252, 0, 8));
    const auto file = encode(frame);
    EXPECT_EQ(file[kHeaderSize + kRowSize - 4], 0x7F);   // pixel 447 of row 0
    EXPECT_EQ(file[kHeaderSize + kRowSize + 3], 0xC2);   // pixel 0 of row 1
}

TEST(EncodeHamFile, ReportsEveryRowInOrderBeforeEncodingIt) {
    std::vector<int> rows;
    ASSERT_TRUE(encodeHamFile(Frame(0), [&rows](int y) {
        rows.push_back(y);
        return true;
    }));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrameHeight));
    for (int y = 0; y < kFrameHeight; ++y) {
        EXPECT_EQ(rows[static_cast<std::size_t>(y)], y);
    }
}

TEST(EncodeHamFile, StopsWhenAsked) {
    int lastRow = -1;
    const auto file = encodeHamFile(Frame(0), [&lastRow](int y) {
        lastRow = y;
        return y < 10;
    });
    EXPECT_FALSE(file.has_value());
    EXPECT_EQ(lastRow, 10);
}

// What the decoder shows must be what the encoder believed it holds, pixel for
// pixel and across rows: checks the header, the row order and the carry together.
TEST(EncodeHamFile, DecodesToTheHeldColoursTheEncoderTracked) {
    const Frame frame = hamconv::test::noiseFrame(7);
    const Palette palette = samplePalette(frame);
    Frame tracked;
    HeldColour held;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            encodePixel(frame.at(x, y), palette, held);
            tracked.set(x, y, colourValue(held.red, held.green, held.blue));
        }
    }
    const auto shown = decodeHamFile(encode(frame));
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(*shown == tracked);
}


// The fast row encoder must give the plain encoder's bytes on frames that
// stress ties, clamping and the carry across rows.
struct FrameCase {
    const char* name;
    std::function<ColourValue(int x, int y)> pixel;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FastAndPlainEncoders : public testing::TestWithParam<FrameCase> {};

TEST_P(FastAndPlainEncoders, GiveTheSameBytes) {
    Frame frame;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            frame.set(x, y, GetParam().pixel(x, y));
        }
    }
    EXPECT_EQ(encodeHamFile(frame, {}, RowEncoding::Fast), encodeHamFile(frame, {}, RowEncoding::Plain));
}

ColourValue hashed(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FastAndPlainEncoders,
    testing::Values(
        FrameCase{"AllBlack", [](int, int) { return ColourValue{0}; }},
        FrameCase{"AllWhite", [](int, int) { return ColourValue{0x00FFFFFF}; }},
        FrameCase{"OutsidePicture", [](int, int) { return kOutsidePicture; }},
        FrameCase{"Noise", [](int x, int y) { return hashed(x, y) & 0x00FFFFFFu; }},
        FrameCase{"NoiseWithTopBits", [](int x, int y) { return hashed(x, y); }},
        FrameCase{"NearTheClamp", [](int x, int y) { return colourValue(248 + x % 8, 248 + y % 8, 248 + (x + y) % 8); }},
        FrameCase{"Gradients", [](int x, int y) { return colourValue(x * 255 / 447, y * 255 / 1119, (x + y) % 256); }},
        // Few distinct colours: many equal distances between palette entries.
        FrameCase{"TiesEverywhere",
                  [](int x, int y) { return colourValue(4 * (x % 3), 4 * (y % 3), 4 * ((x + y) % 3)); }},
        // Only the colours the palette samples: every pixel has an exact entry.
        FrameCase{"PaletteColours", [](int x, int y) {
                      const int k = (x / 7 + y / 5) % kPaletteSize;
                      return colourValue(k * 4, 255 - k * 4, (k * 37) % 256);
                  }}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ham
