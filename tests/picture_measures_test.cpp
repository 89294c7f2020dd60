#include "conversion/encoding/picture_measures.h"

#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ham {
namespace {

// Published CIEDE2000 test pairs (Sharma, Wu and Dalal, 2005), in CIELAB.
struct LabPair {
    Lab one, two;
    double difference;
};

class Ciede2000Pairs : public testing::TestWithParam<LabPair> {};

TEST_P(Ciede2000Pairs, MatchThePublishedDifferences) {
    const LabPair& pair = GetParam();
    EXPECT_NEAR(ciede2000(pair.one, pair.two), pair.difference, 5e-5);
    EXPECT_NEAR(ciede2000(pair.two, pair.one), pair.difference, 5e-5);  // symmetric
}

INSTANTIATE_TEST_SUITE_P(Published, Ciede2000Pairs,
                         testing::Values(LabPair{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                                         LabPair{{50, 0, 0}, {50, -1, 2}, 2.3669},
                                         LabPair{{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
                                         LabPair{{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                                         LabPair{{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
                                         LabPair{{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644}));

TEST(PictureMeasures, SrgbToLabAndEqualColours) {
    const Lab white = labOf(colourValue(255, 255, 255));
    EXPECT_NEAR(white.l, 100, 1e-3);
    EXPECT_NEAR(white.a, 0, 1e-3);
    EXPECT_NEAR(white.b, 0, 1e-3);
    EXPECT_NEAR(labOf(0).l, 0, 1e-9);
    // sRGB red is L 53.24, a 80.09, b 67.20 under D65.
    const Lab red = labOf(colourValue(255, 0, 0));
    EXPECT_NEAR(red.l, 53.24, 0.01);
    EXPECT_NEAR(red.a, 80.09, 0.01);
    EXPECT_NEAR(red.b, 67.20, 0.01);
    EXPECT_EQ(ciede2000(colourValue(1, 2, 3), colourValue(1, 2, 3)), 0);
    // Only the colour counts, not the marker of a place outside a bitmap.
    EXPECT_EQ(meanCiede2000(Frame(kOutsidePicture), Frame(colourValue(255, 255, 255))), 0);
}

TEST(PictureMeasures, FineGrainCountsLessAtADistance) {
    // A checkerboard of grey 100 and 110 beside flat 105: 5 levels off everywhere,
    // which the blur all but takes away; a flat 5 levels off stays 5 levels off.
    Frame flat(colourValue(105, 105, 105)), checker, shifted(colourValue(110, 110, 110));
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const int v = (x + y) % 2 == 0 ? 100 : 110;
            checker.set(x, y, colourValue(v, v, v));
        }
    }
    const PictureMeasures grain = measuresBetween(flat, checker);
    const PictureMeasures offset = measuresBetween(flat, shifted);
    EXPECT_NEAR(grain.psnr, 20 * std::log10(255.0 / 5), 1e-9);
    EXPECT_NEAR(offset.psnr, grain.psnr, 1e-9);
    EXPECT_NEAR(offset.psnrAtDistance, offset.psnr, 1e-3);  // a blur leaves a flat difference as it is
    EXPECT_GT(grain.psnrAtDistance, grain.psnr + 20);
    EXPECT_GT(grain.meanCiede2000, 1);
    EXPECT_TRUE(std::isinf(measuresBetween(checker, checker).psnrAtDistance));
    EXPECT_EQ(measuresBetween(checker, checker).meanCiede2000, 0);
}

}  // namespace
}  // namespace ham
