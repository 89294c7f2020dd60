/*
 * Checks the colour and picture difference measures in two ways: against published or reference
 * numbers, and against properties that must hold, such as a perfect score for equal pictures and a
 * worse one for a stronger change. Inputs are single colours, small synthetic frames, or image
 * pairs read from the test data folder. Colour differences come first, then PSNR with and without
 * viewing distance, then SSIMULACRA 2 and Butteraugli on their own, and last the combined call
 * that leaves those two out for large pictures. The tests share no state and can run in any order.
 */
#include "conversion/measuring/picture_measures.h"

#include "conversion/encoding/quality_encoder.h"
#include "conversion/measuring/butteraugli.h"
#include "conversion/measuring/ssimulacra2.h"
#include "tests/fixtures.h"

#include <QFile>
#include <QImage>
#include <QStringList>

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

// The tolerance is half a unit in the fourth decimal, the precision of the expected values: for
// 2.0425, anything from 2.04245 to 2.04255 passes.
TEST_P(Ciede2000Pairs, MatchThePublishedDifferences) {
    const LabPair& pair = GetParam();
    EXPECT_NEAR(ciede2000(pair.one, pair.two), pair.difference, 5e-5);
    EXPECT_NEAR(ciede2000(pair.two, pair.one), pair.difference, 5e-5);  // symmetric
}

// The second pair starts from a neutral grey, which has no hue, and the third has hues almost
// exactly opposite, where the mean hue can flip by half a turn.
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
            // The two greys cover equal areas and average 105, so a wide enough blur turns the
            // pattern into the flat frame.
            const int v = (x + y) % 2 == 0 ? 100 : 110;
            checker.set(x, y, colourValue(v, v, v));
        }
    }
    const PictureMeasures grain = measuresBetween(flat, checker);
    const PictureMeasures offset = measuresBetween(flat, shifted);
    // Each channel of each pixel is off by 5, so the mean squared error is 25 and the PSNR is 20 *
    // log10(51), about 34.15 dB.
    EXPECT_NEAR(grain.psnr, 20 * std::log10(255.0 / 5), 1e-9);
    EXPECT_NEAR(offset.psnr, grain.psnr, 1e-9);
    EXPECT_NEAR(offset.psnrAtDistance, offset.psnr, 1e-3);  // a blur leaves a flat difference as it is
    // 20 dB more means the root mean square error fell at least tenfold, here from 5 levels to
    // under 0.5.
    EXPECT_GT(grain.psnrAtDistance, grain.psnr + 20);
    EXPECT_GT(grain.meanCiede2000, 1);
    // Equal frames have zero error, so their PSNR is infinite and needs isinf rather than a
    // tolerance.
    EXPECT_TRUE(std::isinf(measuresBetween(checker, checker).psnrAtDistance));
    EXPECT_EQ(measuresBetween(checker, checker).meanCiede2000, 0);
}

Frame frameOf(const QString& path) {
    // Converting to one 32-bit layout first lets palette, grey and colour files be read the same
    // way.
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    Frame frame(FrameSize{image.width(), image.height()});
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            frame.set(x, y, hamconv::test::colourValueOf(image, x, y));
        }
    }
    return frame;
}

// Photos and changed copies of them (JPEG, blur, HAM6 and HAM8 files' pictures)
// scored by the metric's reference implementation.
TEST(Ssimulacra2, AgreesWithTheReferenceImplementationWithinHalfAPoint) {
    const QString folder = QStringLiteral(HAMCONV_TEST_DATA_DIR "/perceptual/");
    QFile list(folder + QStringLiteral("ssimulacra2-reference.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
    int pairs = 0;
    while (!list.atEnd()) {
        const QStringList fields = QString::fromUtf8(list.readLine()).simplified().split(QLatin1Char(' '));
        // A line holds the original's name, the changed copy's name and the reference score, so
        // names can't contain spaces. Blank lines split into a single empty field and are skipped.
        if (fields.size() != 3) {
            continue;
        }
        const Frame original = frameOf(folder + QStringLiteral("pairs/") + fields[0]);
        const Frame changed = frameOf(folder + QStringLiteral("pairs/") + fields[1]);
        ASSERT_EQ(original.size(), changed.size()) << fields[1].toStdString();
        EXPECT_NEAR(ssimulacra2(original, changed), fields[2].toDouble(), 0.5) << fields[1].toStdString();
        ++pairs;
    }
    // Without this count, an empty or misformatted list would pass with nothing compared. It has
    // to change together with the list.
    EXPECT_EQ(pairs, 20);
}

TEST(Ssimulacra2, IsAHundredForTheSamePictureAndFallsAsItChanges) {
    const Frame photo = hamconv::test::photoLikeFrame(FrameSize{96, 64});
    EXPECT_DOUBLE_EQ(ssimulacra2(photo, photo), 100);
    Frame slightly = photo, more = photo;
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            const ColourValue v = photo.at(x, y);
            const int step = (x + y) % 2 == 0 ? 4 : -4;
            const auto shifted = [&](int by) {
                // Clamping keeps channels in range near black and white: 250 + 16 gives 255, not
                // 266.
                return colourValue(std::clamp(redOf(v) + by, 0, 255), std::clamp(greenOf(v) + by, 0, 255),
                                   std::clamp(blueOf(v) + by, 0, 255));
            };
            slightly.set(x, y, shifted(step));
            // The same checkerboard at four times the strength, 16 levels up or down instead of 4,
            // so only the size of the change differs between the two frames.
            more.set(x, y, shifted(4 * step));
        }
    }
    const Ssimulacra2Original original(photo);
    EXPECT_LT(original.scoreOf(slightly), 100);
    EXPECT_LT(original.scoreOf(more), original.scoreOf(slightly));
    // An original prepared once and scored repeatedly must agree with the one-off function; the
    // earlier scoreOf calls must not affect it.
    EXPECT_DOUBLE_EQ(original.scoreOf(more), ssimulacra2(photo, more));
    EXPECT_THROW(original.scoreOf(Frame(FrameSize{8, 8})), std::invalid_argument);
}

// The photo-like frame with each pixel averaged with its neighbours `radius` away.
Frame boxBlurred(const Frame& frame, int radius) {
    Frame blurred(frame.size());
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            int sum[3] = {0, 0, 0}, count = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    // Coordinates past an edge are clamped to it, so border pixels count more than
                    // once: at x = 0 with radius 1, the columns read are 0, 0 and 1. The count is
                    // therefore the full window at each pixel, 9 for radius 1 and 49 for radius 3.
                    const int u = std::clamp(x + dx, 0, frame.width() - 1), v = std::clamp(y + dy, 0, frame.height() - 1);
                    sum[0] += redOf(frame.at(u, v)), sum[1] += greenOf(frame.at(u, v)), sum[2] += blueOf(frame.at(u, v));
                    ++count;
                }
            }
            blurred.set(x, y, colourValue(sum[0] / count, sum[1] / count, sum[2] / count));
        }
    }
    return blurred;
}

TEST(Butteraugli, IsNothingForTheSamePictureAndGrowsWithABlur) {
    const Frame photo = hamconv::test::photoLikeFrame(FrameSize{96, 64});
    const Butteraugli same = butteraugli(photo, photo);
    EXPECT_EQ(same.distance, 0);
    // The map holds one value per pixel, 96 * 64 = 6144 here. The assertion stops the test on a
    // wrong size, before max_element's result is dereferenced, which an empty map would not allow.
    ASSERT_EQ(same.map.size(), photo.size().pixels());
    EXPECT_EQ(*std::max_element(same.map.begin(), same.map.end()), 0);

    const Butteraugli slight = butteraugli(photo, boxBlurred(photo, 1));
    const Butteraugli strong = butteraugli(photo, boxBlurred(photo, 3));
    EXPECT_GT(slight.distance, 0);
    EXPECT_GT(strong.distance, slight.distance);
    // The map says where: its largest value is the distance.
    EXPECT_FLOAT_EQ(*std::max_element(strong.map.begin(), strong.map.end()), static_cast<float>(strong.distance));
    EXPECT_THROW(butteraugli(photo, Frame(FrameSize{8, 8})), std::invalid_argument);
}

TEST(PictureMeasures, PerceptualMeasuresUpToAMegapixel) {
    const Frame small(FrameSize{64, 64}, colourValue(10, 20, 30));
    const PictureMeasures measured = measuresBetween(small, small);
    // Both results are optional, so their presence is asserted before they are dereferenced.
    ASSERT_TRUE(measured.ssimulacra2 && measured.butteraugli);
    EXPECT_EQ(*measured.ssimulacra2, 100);
    EXPECT_EQ(*measured.butteraugli, 0);
    // 1025 * 1024 is 1,049,600 pixels, one column more than 1024 * 1024, so this frame lies just
    // past the limit and both perceptual results must be empty.
    const Frame large(FrameSize{1025, 1024}, colourValue(10, 20, 30));
    const PictureMeasures unmeasured = measuresBetween(large, large);
    EXPECT_FALSE(unmeasured.ssimulacra2 || unmeasured.butteraugli);
}

}  // namespace
}  // namespace ham
