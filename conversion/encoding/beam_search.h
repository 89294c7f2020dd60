#pragma once
// The quality encoders' codes for a given palette: a beam search over the
// colours the decoder may hold under a decoding model, for the least error by
// a measure, optionally with the error diffused to the neighbouring pixels.

#include "conversion/encoding/decoding_model.h"
#include "conversion/encoding/error_measure.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace ham {

struct SearchSettings {
    int beamWidth;          // held colours kept after each pixel, 1 to 64
    int paletteCandidates;  // entries nearest the pixel that are tried at every pixel, 1 to 64
    int threads = 0;        // 0: one per core; the bytes do not depend on it
    double dither = 0;      // share of each pixel's error handed on to its neighbours, 0 to 1
    ErrorMeasure error = kSquaredRgbError;  // what the search makes least
    // Palette entries that may change before each row (sliced HAM); 0: one palette for every row.
    int lineChanges = 0;
};

// A frame's codes (one per pixel, in pixel order, not yet reordered for
// storage) with the palette they use, and their total squared error: the sum
// over every pixel and channel of (source - shown)^2.
struct Encoding {
    Palette palette{};
    std::vector<CodeByte> codes;
    std::int64_t squaredError = 0;
    // What the search made least: the measure of the differences between each
    // pixel's target (its source, plus with diffusion the error handed to it)
    // and what is shown, in 1 / kErrorScale levels.
    std::int64_t searchCost = 0;
    DecodingModel model = kHamFileModel;  // how the codes are decoded
    FrameSize size{};
    // When the palette changes between rows: each row's (the first row's is
    // `palette`). Empty when one palette serves every row.
    std::vector<Palette> linePalettes = {};
};

// What a decoder shows for an encoding.
Frame shownFrame(const Encoding& encoding);

// The frame is encoded in kBands bands of rows that each start with a palette
// code, so bands are independent and encoded side by side. Their number does
// not depend on the thread count, which keeps the bytes the same however many
// encode them. The HAM file's 1120 rows make bands of 70.
inline constexpr int kBands = 16;
inline constexpr int bandRows(int frameHeight) { return (frameHeight + kBands - 1) / kBands; }

// Called on the calling thread each time another band is finished, with the
// number finished so far; return false to stop the encoding.
using BandsFinished = std::function<bool(int finished)>;

// The codes for palettes that change between rows: one for each row of the
// frame (or one for every row), as encodeWithPalette does for one.
std::optional<Encoding> encodeWithPalettes(const Frame& frame, const DecodingModel& model,
                                           std::span<const Palette> rowPalettes, const SearchSettings& settings,
                                           const BandsFinished& bandsFinished, const std::stop_token& stop = {});

// The codes for a given palette, by beam search over the colours the model's decoder may hold.
Encoding encodeWithPalette(const Frame& frame, const DecodingModel& model, const Palette& palette,
                           const SearchSettings& settings);

// The same, with bandsFinished called as bands finish: then the calling thread
// only waits and reports, and settings.threads others encode. Nothing if it
// asked to stop, or once stop is requested (from any thread), within a row's time.
std::optional<Encoding> encodeWithPalette(const Frame& frame, const DecodingModel& model, const Palette& palette,
                                          const SearchSettings& settings, const BandsFinished& bandsFinished,
                                          const std::stop_token& stop = {});

// The whole HAM file of an encoding by kHamFileModel of the HAM file's frame.
std::vector<std::uint8_t> hamFileOf(const Encoding& encoding);

}  // namespace ham
