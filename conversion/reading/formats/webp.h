#pragma once
// WebP: its signature, its canvas and frames, which tell what decoding will
// cost, and its EXIF orientation, which Qt's plugin does not read.

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kWebpReading;

// Qt's plugin composes the first frame on a canvas of the declared size, and
// its demuxer indexes every frame first.
inline constexpr std::int64_t kMaxWebpFrames = std::int64_t{1} << 14;

bool startsAsWebp(std::span<const std::uint8_t> start);

// A WebP's canvas (or its one picture's size) and frames.
HeaderCheck checkWebp(std::span<const std::uint8_t> file);

// The EXIF orientation (1-8, 1 when absent) stored in a WebP's EXIF chunk.
int webpExifOrientation(std::span<const std::uint8_t> file);

}  // namespace hamconv
