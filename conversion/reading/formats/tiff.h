#pragma once
// TIFF: its signature and the first picture's tags, which tell what decoding
// will cost; and the orientation in EXIF data, which is TIFF-structured.

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kTiffReading;

// Rows and strips or tiles of a TIFF: libtiff and Qt pay about 0.2 us a row and
// 6 us a strip, whatever is in them.
inline constexpr std::int64_t kMaxTiffRows = std::int64_t{1} << 20;
inline constexpr std::int64_t kMaxTiffStrips = std::int64_t{1} << 17;

bool startsAsTiff(std::span<const std::uint8_t> start);

// Reads the first picture's tags of a TIFF or BigTIFF (the one that is decoded).
HeaderCheck checkTiff(std::span<const std::uint8_t> file);

// The orientation tag (1-8, 1 when absent) of the first directory of
// TIFF-structured EXIF data, with or without the "Exif" prefix of a JPEG's APP1.
int exifOrientation(std::span<const std::uint8_t> exif);

}  // namespace hamconv
