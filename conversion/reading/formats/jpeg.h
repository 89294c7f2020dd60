#pragma once
// JPEG: its signature, the walk of its markers and scans that tells what
// decoding will cost, and how it is read: by Qt's plugin at a reduced size
// when large, a CMYK one with its own profile by ours (jpeg_cmyk.h).

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kJpegReading;

// libjpeg's advice for untrusted files is a scan limit: real encoders write at
// most a few dozen, and each costs a pass over the picture.
inline constexpr int kMaxJpegScans = 300;

// Blocks of 8 x 8 decoded over all scans, and once more for a picture gathered
// whole before it is output. An empty progressive refinement scan costs about
// 35 ns a block on this machine, the most of any Huffman-coded scan: this is
// about a second. A 24-megapixel progressive photo needs about 6 million.
// Arithmetic-coded blocks cost up to 4 times as much, and count 4 times.
inline constexpr std::int64_t kMaxJpegBlockScans = 30'000'000;
inline constexpr int kArithmeticBlockWeight = 4;

// libjpeg keeps the comment and application segments it is asked for in a list
// it walks to the end for each new one, so their cost grows with the square of
// their number. A photo has a dozen or so; a colour profile adds at most 255.
inline constexpr int kMaxJpegSegments = 2048;

bool startsAsJpeg(std::span<const std::uint8_t> start);

// Walks a JPEG's markers and scans (skipping entropy-coded data) up to the end
// of the picture, or the first limit broken.
HeaderCheck checkJpeg(std::span<const std::uint8_t> file);

}  // namespace hamconv
