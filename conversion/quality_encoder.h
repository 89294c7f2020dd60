#pragma once
// Encoders that choose both the palette and the codes to bring the picture the
// decoder shows as close to the source as they can, in squared RGB error. Same
// file format and decoding as the standard encoder, so every file plays alike.

#include "conversion/frame.h"
#include "conversion/ham_file.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ham {

enum class Encoder {
    Standard,  // samplePalette and encodeHamFile, as ever
    Quality,   // a few hundred milliseconds a frame
    Best,      // a few seconds a frame, for a little more
};

// Each encoder by the name the command line knows it by.
inline constexpr std::pair<std::string_view, Encoder> kEncoderNames[] = {
    {"standard", Encoder::Standard}, {"quality", Encoder::Quality}, {"best", Encoder::Best}};
std::optional<Encoder> encoderNamed(std::string_view name);

struct SearchSettings {
    int beamWidth;          // held colours kept after each pixel, 1 to 64
    int paletteCandidates;  // entries nearest the pixel that are tried at every pixel, 1 to 64
    int refits;             // times the palette is refitted to an encoding and the frame encoded again
    int threads = 0;        // 0: one per core; the bytes do not depend on it
};

SearchSettings settingsFor(Encoder encoder);  // Quality or Best

// A frame's codes (one per pixel, in pixel order, not yet reordered for
// storage) with the palette they use, and their total squared error: the sum
// over every pixel and channel of (source - shown)^2.
struct Encoding {
    Palette palette{};
    std::vector<CodeByte> codes;
    std::int64_t squaredError = 0;
};

// The palette from the frame's colours alone: k-means in RGB, deterministic.
Palette clusterPalette(const Frame& frame, int threads = 0);

// The codes for a given palette, by beam search over held colours. The frame
// is encoded in bands of rows that each start with a palette code, so bands
// are independent and encoded side by side.
Encoding encodeWithPalette(const Frame& frame, const Palette& palette, const SearchSettings& settings);

// Each entry channel moved to the mean of the source channel it is shown for
// under encoding.codes, which can only lower their error; entries that no code
// uses move to the colours shown worst.
Palette refitPalette(const Frame& frame, const Encoding& encoding);

// clusterPalette, then encodeWithPalette and refitPalette in turn, keeping the best encoding.
Encoding encodeForQuality(const Frame& frame, const SearchSettings& settings);

// The whole HAM file of an encoding.
std::vector<std::uint8_t> hamFileOf(const Encoding& encoding);

// The HAM file of a frame by any encoder.
std::vector<std::uint8_t> encodeHamFile(const Frame& frame, Encoder encoder);

// Sum of (a - b)^2 over every pixel and channel.
std::int64_t squaredErrorBetween(const Frame& a, const Frame& b);

// Peak signal-to-noise ratio in dB of a frame's squared error over its RGB channels.
double psnrOf(std::int64_t squaredError);

}  // namespace ham
