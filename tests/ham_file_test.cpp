#include "conversion/encoding/ham_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace ham {
namespace {

TEST(HeaderBytes, EntriesLeastSignificantByteFirst) {
    Palette palette{};
    palette[0] = 0x00332211;
    palette[63] = 0xFFFFFFFF;
    const HeaderBytes header = headerBytes(palette);
    EXPECT_THAT(std::vector(header.begin(), header.begin() + 4), testing::ElementsAre(0x11, 0x22, 0x33, 0x00));
    EXPECT_THAT(std::vector(header.begin() + 4, header.begin() + 8), testing::ElementsAre(0, 0, 0, 0));
    EXPECT_THAT(std::vector(header.end() - 4, header.end()), testing::ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
}

TEST(StoredRow, ReversesEachGroupOfFour) {
    std::array<CodeByte, kFrameWidth> codes{};
    codes[0] = 0x01, codes[1] = 0x02, codes[2] = 0x03, codes[3] = 0x04;
    const RowBytes firstGroup = storedRow(codes);
    EXPECT_THAT(std::vector(firstGroup.begin(), firstGroup.begin() + 4), testing::ElementsAre(0x04, 0x03, 0x02, 0x01));

    // Every position: stored byte 4i + j is pixel 4i + 3 - j.
    std::array<CodeByte, kFrameWidth> pixelNumbers{};
    for (std::size_t x = 0; x < kFrameWidth; ++x) {
        pixelNumbers[x] = static_cast<CodeByte>(x % 251);
    }
    const RowBytes stored = storedRow(pixelNumbers);
    for (std::size_t i = 0; i < kFrameWidth / 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            ASSERT_EQ(stored[4 * i + j], (4 * i + 3 - j) % 251) << "byte " << 4 * i + j;
        }
    }
}

TEST(DecodeHamFile, RefusesAnyOtherSize) {
    for (std::size_t size : {std::size_t{0}, kHeaderSize, kFileSize - 1, kFileSize + 1}) {
        EXPECT_FALSE(decodeHamFile(std::vector<std::uint8_t>(size)).has_value()) << size;
    }
}

TEST(DecodeHamFile, FollowsPaletteAndModifyCodes) {
    std::vector<std::uint8_t> file(kFileSize, 0);
    // Entry 1 = (10, 20, 30); entry 0 stays black.
    file[4] = 10, file[5] = 20, file[6] = 30;
    // Pixels 0-3: palette 1, red := 20, green := 252, blue := 0, stored reversed.
    const std::array<std::uint8_t, 4> codes{0x01, 0x40 + 5, 0x80 + 63, 0xC0 + 0};
    std::copy(codes.rbegin(), codes.rend(), file.begin() + kHeaderSize);
    // Row 1 starts with a green modify: red and blue carry over from the end of row 0.
    file[kHeaderSize + kRowSize + 3] = 0x80 + 1;
    // Last pixel of row 0 stays on entry 0 (black) before that: make it red := 100 instead.
    file[kHeaderSize + kRowSize - 4] = 0x40 + 25;

    const auto shown = decodeHamFile(file);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->at(0, 0), colourValue(10, 20, 30));
    EXPECT_EQ(shown->at(1, 0), colourValue(20, 20, 30));
    EXPECT_EQ(shown->at(2, 0), colourValue(20, 252, 30));
    EXPECT_EQ(shown->at(3, 0), colourValue(20, 252, 0));
    EXPECT_EQ(shown->at(4, 0), colourValue(0, 0, 0));
    EXPECT_EQ(shown->at(kFrameWidth - 1, 0), colourValue(100, 0, 0));
    EXPECT_EQ(shown->at(0, 1), colourValue(100, 4, 0));
}

}  // namespace
}  // namespace ham
