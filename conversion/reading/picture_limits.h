#pragma once
// What decoding a picture will cost, read from its headers before any memory is
// spent on it: what every format's header check (formats/) answers, and the
// limits they share. Plain C++: bytes in.
//
// The decoders' own limits cover the pixels they return; these cover what they
// hold or do besides: libjpeg keeps every DCT coefficient of a progressive or
// multi-scan JPEG whatever the size it is asked for, and works through every
// scan; libtiff pays for every row and every strip or tile.

#include <cstdint>
#include <string>

namespace hamconv {

// Memory a decoder may hold besides the picture it returns (coefficients, tile
// buffers): a progressive JPEG of 168 megapixels in grey or 112 in colour, a
// 100-megapixel camera's. Faulting in this much costs the kernel over half a second.
inline constexpr std::int64_t kMaxDecoderBytes = std::int64_t{320} * 1024 * 1024;

struct HeaderCheck {
    // Why the picture is refused, for the user; empty if it may be decoded.
    std::string refusal;
    // The size the header declares; 0 x 0 if it was not found.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Whether the decoder allocates that whole size (a canvas, a logical screen),
    // however small the pictures on it.
    bool wholeCanvas = false;
    // Memory the decoder holds besides the picture it returns.
    std::int64_t decoderBytes = 0;
    // Only for JPEG: whether every coefficient is kept until the last scan.
    bool wholeCoefficients = false;
    int scans = 0;
    std::int64_t blockScans = 0;
    int segments = 0;
    // Only for icon files: the entries present in the file, however many the header counts.
    int entries = 0;
};

std::string tooLargeMessage(std::int64_t width, std::int64_t height);

}  // namespace hamconv
