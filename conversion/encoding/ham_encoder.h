#pragma once
// The hold-and-modify encoder: samples the base palette from a frame and turns
// every pixel into one code byte, tracking the colour the decoder will hold.

#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ham {

// Multipliers of the weighted distance: the largest of the three weighted
// channel differences.
inline constexpr int kRedWeight = 29;
inline constexpr int kGreenWeight = 60;
inline constexpr int kBlueWeight = 11;

// Channels above this are lowered to it before encoding (63 * 4).
inline constexpr int kChannelClamp = 252;

// The colour the decoder holds after each code byte; black before the first.
struct HeldColour {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const HeldColour&) const = default;
};

// Entry k is the pixel at x = 28 * (k % 16), y = 70 * (k / 16), stored as read.
Palette samplePalette(const Frame& frame);

// Encodes one pixel against the held colour, which is updated to what the
// decoder holds after the returned code. The plain form of the encoder: one
// pass over the 64 entries per pixel. encodeRow gives the same codes, faster.
CodeByte encodePixel(ColourValue pixel, const Palette& palette, HeldColour& held);

// Encodes one row, left to right, in pixel order (not yet reordered for
// storage); the same codes as encodePixel on each pixel in turn.
void encodeRow(std::span<const ColourValue, kFrameWidth> pixels, const Palette& palette,
               HeldColour& held, std::span<CodeByte, kFrameWidth> codes);

// Called before each row is encoded, with the row number; return false to stop.
using RowCallback = std::function<bool(int row)>;

// How rows are encoded: encodeRow, or encodePixel on each pixel, the plain
// form that the fast one is checked against. Both give the same bytes.
enum class RowEncoding { Fast, Plain };

// The whole HAM file for a frame: header, then every row in storage order.
// Returns nothing if beforeRow asked to stop.
std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const RowCallback& beforeRow = {},
                                                       RowEncoding encoding = RowEncoding::Fast);
// The same with a palette given rather than sampled.
std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const Palette& palette,
                                                       const RowCallback& beforeRow = {},
                                                       RowEncoding encoding = RowEncoding::Fast);

// encodeHamFile with error diffusion: each pixel's target is its source plus
// the error handed to it from the pixels before, clamped to 0...kChannelClamp,
// and the encoder's rule picks the code for it; dither (0 to 1) is the share of
// the target's difference from the shown colour handed on. At 0, exactly
// encodeHamFile.
std::optional<std::vector<std::uint8_t>> encodeHamFileDithered(const Frame& frame, double dither,
                                                               const RowCallback& beforeRow = {});
// The same with a palette given rather than sampled.
std::optional<std::vector<std::uint8_t>> encodeHamFileDithered(const Frame& frame, const Palette& palette,
                                                               double dither, const RowCallback& beforeRow = {});

}  // namespace ham
