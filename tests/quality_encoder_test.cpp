#include "conversion/encoding/quality_encoder.h"

#include "conversion/encoding/ham_encoder.h"
#include "conversion/measuring/picture_measures.h"
#include "conversion/measuring/ssimulacra2.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

namespace ham {
namespace {

using hamconv::test::photoLikeFrame;

Frame shownFor(const Encoding& encoding) { return *decodeHamFile(hamFileOf(encoding)); }

// Small settings for the tests that look at one property rather than the result.
constexpr SearchSettings kSmall{.beamWidth = 3, .paletteCandidates = 2};

TEST(QualityEncoder, PredictsTheErrorOfWhatTheDecoderShows) {
    const Frame frames[] = {photoLikeFrame(), hamconv::test::noiseFrame(3), Frame(kOutsidePicture)};
    for (const Encoder encoder : {Encoder::Quality, Encoder::Best}) {
        for (const Frame& frame : frames) {
            const Encoding encoding =
                encodeForQuality(frame, kHamFileModel, settingsFor(encoder, defaultDither(encoder)));
            EXPECT_EQ(squaredErrorBetween(frame, shownFor(encoding)), encoding.squaredError);
            const std::vector<std::uint8_t> file = encodeHamFile(frame, encoder);
            EXPECT_EQ(file, hamFileOf(encoding));
            // The palette holds colours of its own, never samples from outside a bitmap: every top byte is 0.
            for (std::size_t k = 0; k < kPaletteSize; ++k) {
                EXPECT_EQ(file[4 * k + 3], 0) << "entry " << k;
            }
        }
    }
}

TEST(QualityEncoder, SettingsOutOfRangeAreBroughtIntoRange) {
    const Frame frame = photoLikeFrame();
    for (const SearchSettings& settings :
         {SearchSettings{.beamWidth = 0, .paletteCandidates = 0}, SearchSettings{.beamWidth = -3, .paletteCandidates = 100}}) {
        const Encoding encoding = encodeForQuality(frame, kHamFileModel, settings);
        EXPECT_EQ(squaredErrorBetween(frame, shownFor(encoding)), encoding.squaredError);
    }
}

TEST(QualityEncoder, BeatsTheStandardEncoderAndBestIsQuality) {
    const Frame frame = photoLikeFrame();
    const Frame standard = *decodeHamFile(encodeHamFile(frame, Encoder::Standard));
    const Frame quality = *decodeHamFile(encodeHamFile(frame, Encoder::Quality));
    EXPECT_LT(squaredErrorBetween(frame, quality), squaredErrorBetween(frame, standard));
    EXPECT_GT(ssimulacra2(frame, quality), ssimulacra2(frame, standard) + 10);
    EXPECT_EQ(encodeHamFile(frame, Encoder::Best), encodeHamFile(frame, Encoder::Quality));
}

TEST(ErrorMeasure, WeighsLightnessAboveColour) {
    // Two differences of about the same squared RGB error: one of lightness
    // alone, one of colour that leaves the luma as it was.
    const std::array<int, 3> lightness{4, 4, 4}, colour{6, -3, 0};
    EXPECT_EQ(kSquaredRgbError.of(lightness), 48);
    EXPECT_EQ(kSquaredRgbError.of(colour), 45);
    const ErrorMeasure& eye = perceptualError();
    EXPECT_GT(eye.of(lightness), 4 * eye.of(colour));
    EXPECT_EQ(eye.of({0, 0, 0}), 0);
    // A squared length: a difference and its opposite weigh alike, twice the difference four times as much.
    EXPECT_EQ(eye.of({-6, 3, 0}), eye.of(colour));
    EXPECT_EQ(eye.of({12, -6, 0}), 4 * eye.of(colour));
    // Weighing colour less and less moves the measure towards luma alone.
    EXPECT_LT(lumaChromaError(0.1).of(colour), lumaChromaError(0.5).of(colour));
    const double pureLightness = static_cast<double>(lumaChromaError(0.5).of(lightness));
    EXPECT_NEAR(static_cast<double>(lumaChromaError(0.1).of(lightness)), pureLightness, pureLightness / 100);
}

TEST(QualityEncoder, SameBytesOnEveryRunAndThreadCount) {
    const Frame frame = photoLikeFrame();
    SearchSettings settings = kSmall;
    settings.threads = 1;
    const auto alone = hamFileOf(encodeForQuality(frame, kHamFileModel, settings));
    for (const int threads : {1, 2, 3, 7}) {
        settings.threads = threads;
        EXPECT_EQ(hamFileOf(encodeForQuality(frame, kHamFileModel, settings)), alone) << threads << " threads";
    }
    EXPECT_EQ(clusterPalette(frame, kHamFileModel, 1), clusterPalette(frame, kHamFileModel, 5));
}

TEST(QualityEncoder, FrameOfPaletteColoursEncodesExactly) {
    // Colours no modify can reach (no channel a multiple of 4), each in its own cell of the colour
    // histogram, laid out at random: every pixel must come out exactly, across every band seam.
    std::mt19937 random(5);
    std::vector<ColourValue> colours;
    std::set<int> cells;
    while (colours.size() < kPaletteSize) {
        const int r = int(random() % 64) * 4 + 1, g = int(random() % 64) * 4 + 2, b = int(random() % 64) * 4 + 3;
        if (cells.insert(r / 4 + 64 * (g / 4) + 4096 * (b / 4)).second) {
            colours.push_back(colourValue(r, g, b));
        }
    }
    Frame frame;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            // Runs of a few pixels, so that holding a colour is worth something too.
            frame.set(x, y, colours[(static_cast<std::size_t>(x / 3) * 7 + static_cast<std::size_t>(y) * 13 + random() % 2) % colours.size()]);
        }
    }
    const Encoding encoding = encodeForQuality(frame, kHamFileModel, kSmall);
    EXPECT_EQ(encoding.squaredError, 0);
    EXPECT_EQ(shownFor(encoding), frame);
}

TEST(QualityEncoder, PsnrOverRgb) {
    EXPECT_NEAR(psnrOf(3 * kFramePixels), 20 * std::log10(255.0), 1e-9);  // every channel 1 off
    EXPECT_TRUE(std::isinf(psnrOf(0)));
    Frame a, b;
    b.set(5, 6, colourValue(3, 4, 0));
    a.set(7, 8, colourValue(0, 0, 2));
    EXPECT_EQ(squaredErrorBetween(a, b), 9 + 16 + 4);
}

// A sky from deep blue at the top left to pale orange at the bottom right,
// so that the source changes along every row too, by a level every 4 to 8
// pixels: a run of one shown colour twice as long as that is a visible step.
Frame skyFrame() {
    Frame frame;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const double t = 0.7 * y / (kFrameHeight - 1) + 0.3 * x / (kFrameWidth - 1);
            const auto mix = [t](double from, double to) { return static_cast<int>(std::lround(from + t * (to - from))); };
            frame.set(x, y, colourValue(mix(20, 250), mix(40, 200), mix(120, 160)));
        }
    }
    return frame;
}

// The longest horizontal run of one shown colour along which the source changes.
int longestFlatRunOverChange(const Frame& source, const Frame& shown) {
    int longest = 0;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int start = 0; start < kFrameWidth;) {
            int end = start + 1;
            while (end < kFrameWidth && shown.at(end, y) == shown.at(start, y)) {
                ++end;
            }
            if (source.at(start, y) != source.at(end - 1, y)) {
                longest = std::max(longest, end - start);
            }
            start = end;
        }
    }
    return longest;
}

// Every way of asking for no diffusion gives the bytes of the encoders as they were.
class DiffusionOff : public testing::TestWithParam<Encoder> {};

TEST_P(DiffusionOff, GivesTheUndiffusedBytes) {
    const Frame frame = photoLikeFrame();
    const std::vector<std::uint8_t> undiffused =
        GetParam() == Encoder::Standard ? *encodeHamFile(frame) : hamFileOf(encodeForQuality(frame, kHamFileModel, settingsFor(GetParam())));
    // Out of range is brought into it; 0.001, less than one part in 512 for any neighbour, is nothing.
    const std::vector<double> levels =
        GetParam() == Encoder::Best ? std::vector<double>{0.001} : std::vector<double>{0.0, -1.0, 0.001, std::nan("")};
    for (const double level : levels) {
        EXPECT_EQ(encodeHamFile(frame, EncoderSettings{GetParam(), level}, {}), undiffused) << level;
    }
    if (GetParam() == Encoder::Standard) {
        EXPECT_EQ(encodeHamFileDithered(frame, 0), undiffused);
        EXPECT_EQ(encodeHamFile(frame, Encoder::Standard), undiffused);  // its default: none
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoder, DiffusionOff, testing::Values(Encoder::Standard, Encoder::Quality, Encoder::Best));

TEST(Diffusion, FilesDecodeToWhatTheSearchPredicts) {
    // Noise clamps the targets at both ends; the white frame has no error to hand on at all.
    const Frame frames[] = {photoLikeFrame(), hamconv::test::noiseFrame(5), Frame(kOutsidePicture)};
    for (const Frame& frame : frames) {
        for (const double level : {0.5, 1.0}) {
            const Encoding encoding = encodeForQuality(frame, kHamFileModel, settingsFor(Encoder::Quality, level));
            EXPECT_EQ(squaredErrorBetween(frame, shownFor(encoding)), encoding.squaredError) << level;
        }
    }
    const Frame& frame = frames[0];
    const Encoding best = encodeForQuality(frame, kHamFileModel, settingsFor(Encoder::Best, 1));
    EXPECT_EQ(squaredErrorBetween(frame, shownFor(best)), best.squaredError);
    EXPECT_EQ(hamFileOf(best), encodeHamFile(frame, EncoderSettings{Encoder::Best, 1}, {}));
}

TEST(Diffusion, SameBytesOnEveryThreadCountAndWithProgress) {
    const Frame frame = photoLikeFrame();
    SearchSettings settings = kSmall;
    settings.dither = 0.75;
    settings.threads = 1;
    const auto alone = hamFileOf(encodeForQuality(frame, kHamFileModel, settings));
    for (const int threads : {2, 7}) {
        settings.threads = threads;
        EXPECT_EQ(hamFileOf(encodeForQuality(frame, kHamFileModel, settings)), alone) << threads << " threads";
        const auto reported = encodeForQuality(frame, kHamFileModel, settings, [](int) { return true; });
        ASSERT_TRUE(reported);
        EXPECT_EQ(hamFileOf(*reported), alone) << threads << " threads, with progress";
    }
}

TEST(Diffusion, SkyGradientShowsNoFlatBandsAndIsCloseFromADistance) {
    const Frame sky = skyFrame();
    // Each pixel as near as squared RGB error goes: the 6-bit steps show as long flat runs.
    SearchSettings nearest = settingsFor(Encoder::Quality);
    nearest.error = kSquaredRgbError;
    const Frame plain = shownFor(encodeForQuality(sky, kHamFileModel, nearest));
    const Frame dithered = *decodeHamFile(*encodeHamFile(sky, EncoderSettings{Encoder::Quality, kQualityDiffusion}, {}));
    EXPECT_GT(longestFlatRunOverChange(sky, plain), 16);
    EXPECT_LE(longestFlatRunOverChange(sky, dithered), 16);
    const double atDistance = psnrAtDistance(sky, dithered);
    EXPECT_GE(atDistance, 50);
    EXPECT_GT(atDistance, psnrAtDistance(sky, plain) + 3);

    // The standard encoder's diffusion smooths the sky too.
    const Frame standardPlain = *decodeHamFile(*encodeHamFile(sky));
    const Frame standardDithered = *decodeHamFile(*encodeHamFileDithered(sky, 1));
    EXPECT_GT(psnrAtDistance(sky, standardDithered), psnrAtDistance(sky, standardPlain) + 3);
}

TEST(QualityProgress, RisesOnTheCallingThreadFromTheFirstRowToTheLast) {
    const Frame frame = photoLikeFrame();
    for (const Encoder encoder : {Encoder::Quality, Encoder::Best}) {
        std::vector<int> rows;
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        const auto file = encodeHamFile(frame, EncoderSettings{encoder, 0}, [&](int row) {
            rows.push_back(row);
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            return true;
        });
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, encodeHamFile(frame, EncoderSettings{encoder, 0}, {}));
        EXPECT_FALSE(elsewhere);
        ASSERT_GE(rows.size(), 3u);  // one for each band at least
        EXPECT_EQ(rows.front(), 0);
        EXPECT_EQ(rows.back(), kFrameHeight - 1);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), std::less_equal<>()) &&
                    std::adjacent_find(rows.begin(), rows.end()) == rows.end());
    }
}

TEST(QualityProgress, StopsWhenAsked) {
    const Frame frame = photoLikeFrame();
    for (const int stopAfter : {0, 3}) {
        int calls = 0;
        const auto file = encodeHamFile(frame, EncoderSettings{Encoder::Best, 1}, [&](int) { return calls++ < stopAfter; });
        EXPECT_FALSE(file.has_value());
        EXPECT_EQ(calls, stopAfter + 1);  // not called again once it said stop
    }
}

// A stop asked for while an encoder works ends it with nothing, whatever
// progress says; a stop that is never asked for changes no byte.
TEST(EncoderStop, EndsEveryEncoderAndOtherwiseChangesNothing) {
    const Frame frame = photoLikeFrame();
    for (const Encoder encoder : {Encoder::Standard, Encoder::Quality, Encoder::Best}) {
        for (const double dither : {0.0, 1.0}) {
            const EncoderSettings settings{encoder, dither};
            const std::stop_source never;
            EXPECT_EQ(encodeHamFile(frame, settings, {}, never.get_token()), encodeHamFile(frame, settings, {}));

            std::stop_source stop;
            int rowsAfterStop = 0;
            const auto file = encodeHamFile(
                frame, settings,
                [&](int row) {
                    rowsAfterStop += stop.stop_requested() ? 1 : 0;
                    if (row > 0) {
                        stop.request_stop();
                    }
                    return true;
                },
                stop.get_token());
            EXPECT_FALSE(file.has_value()) << int(encoder) << " at " << dither;
            EXPECT_EQ(rowsAfterStop, 0);
        }
    }
}

}  // namespace
}  // namespace ham
