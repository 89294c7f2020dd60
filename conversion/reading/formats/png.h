#pragma once
// PNG: its signature, and what its chunks say that Qt's plugin (on libpng 1.6)
// does not read: EXIF orientation, cICP colour and the HDR peak, gAMA that
// stands for sRGB, and a 16-bit truecolour picture's transparent colour, which
// it misreads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hamconv {

struct FormatReading;
extern const FormatReading kPngReading;

bool startsAsPng(std::span<const std::uint8_t> start);

// The EXIF orientation (1-8, 1 when absent) stored in a PNG's eXIf chunk.
int pngExifOrientation(std::span<const std::uint8_t> file);

// Whether a PNG's colour is sRGB by its gAMA alone: 1/2.2 as sRGB writers store
// it for decoders that know no sRGB chunk, with no chromaticities or sRGB's, and
// neither an sRGB chunk nor an ICC profile (which the decoder reads itself).
bool pngGammaMeansSRgb(std::span<const std::uint8_t> file);

// The transparent colour (red, green, blue) that the tRNS chunk of a 16-bit
// truecolour PNG names, and the PNG without that chunk. Qt's reader leaves
// part of such a picture undefined, so it is read opaque and keyed after.
std::optional<std::array<std::uint16_t, 3>> pngSixteenBitColourKey(std::span<const std::uint8_t> file);
std::vector<std::uint8_t> pngWithoutTransparency(std::span<const std::uint8_t> file);

// An animated PNG whose default image is not part of its animation, as a PNG
// of its first frame alone (its header and colour chunks, the frame's data as
// IDAT); empty for any other PNG, or a first frame that is not the whole picture.
std::vector<std::uint8_t> pngFirstFrameInstead(std::span<const std::uint8_t> file);

// The colour a PNG's cICP chunk codes: primaries, transfer, matrix (0 for RGB)
// and full range. It comes before any other colour chunk.
struct PngCicp {
    int primaries = 0;
    int transfer = 0;
    int matrix = 0;
    bool fullRange = true;
};
std::optional<PngCicp> pngCicp(std::span<const std::uint8_t> file);

// The peak in cd/m2 a PNG declares for its HDR signal: its cLLi chunk's
// maximum content light level, else its mDCv chunk's mastering display peak;
// 0 where neither says.
double pngDeclaredPeakNits(std::span<const std::uint8_t> file);

}  // namespace hamconv
