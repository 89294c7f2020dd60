#pragma once
// IFF ILBM pictures: written in HAM8 or HAM6 from an encoding (ilbm_file.cpp),
// and IFF pictures of every common kind read into the colours the Amiga shows
// for them (ilbm_reading.cpp).
//
// A FORM ILBM holds a BMHD (size, planes, packing, pixel aspect), a CMAP (the
// base colours, 3 bytes each), a CAMG (the display mode) and a BODY: each row
// as one line per bitplane, lowest plane first, each line padded to 16 bits.
// A pixel's planes make its code: in HAM the top two planes hold the kind.
//
// Read besides: ILBM of 1 to 8 planes (HAM6, HAM8, extra half-brite, palettes
// changing by line), of 24 planes (red in planes 0-7, green 8-15, blue 16-23)
// or 32 (alpha in 24-31), packed with ByteRun1, not at all, or vertically as
// Atari ST programs pack them (VDAT); ACBM (the planes one after another in an
// ABIT); PBM (a byte a pixel); RGB8 and RGBN (runs of 24-bit or 12-bit
// colours); and DEEP (chunky pixels of 8-bit red, green, blue and alpha).

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/iff_chunks.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ham {

// CAMG display mode flags.
inline constexpr std::uint32_t kCamgLace = 0x4;
inline constexpr std::uint32_t kCamgExtraHalfBrite = 0x80;
inline constexpr std::uint32_t kCamgHam = 0x800;
inline constexpr std::uint32_t kCamgHires = 0x8000;

// The display mode a frame size asks for: high resolution when it is wider
// than a low-resolution screen with overscan, interlaced when it is taller than
// a non-interlaced one. Its pixels are as wide as tall in low resolution
// without interlace and in high resolution with it.
struct DisplayMode {
    bool hires = false;
    bool laced = false;
    PixelAspect pixelAspect;
    std::uint32_t camg() const { return kCamgHam | (hires ? kCamgHires : 0) | (laced ? kCamgLace : 0); }
};
inline constexpr int kWidestLowResolution = 384;
inline constexpr int kTallestNonInterlaced = 290;
DisplayMode displayModeFor(FrameSize size);

// The ILBM file of an encoding in kHam8Model or kHam6Model.
std::vector<std::uint8_t> ilbmFileOf(const Encoding& encoding);

// ByteRun1: a byte n of 0..127 is followed by n + 1 bytes taken as they are,
// one of -127..-1 by one byte repeated 1 - n times; -128 is skipped.
std::vector<std::uint8_t> packByteRun1(std::span<const std::uint8_t> bytes);
// Fills out from packed; returns the packed bytes used, or nothing if packed
// ends first or a run goes past the end of out.
std::optional<std::size_t> unpackByteRun1(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);

// Limits for reading: files, sizes and pixels larger than these are refused
// before memory is spent on them.
inline constexpr std::size_t kMaxIlbmFileBytes = std::size_t{64} * 1024 * 1024;
inline constexpr int kMaxIlbmReadSide = 16384;
inline constexpr std::size_t kMaxIlbmReadPixels = std::size_t{16} * 1024 * 1024;

// Memory the reader holds at most while it reads a picture, a pixel: the
// unpacked planes or chunky bytes, the pixels gathered from them, the colours
// shown and the alpha.
inline constexpr std::size_t kMaxIlbmReadingBytesPerPixel = 16;

// Whether a file's first bytes are an IFF picture of a kind that is read:
// "FORM", its length, and one of the kinds' types.
bool isIffPicture(std::span<const std::uint8_t> start);

struct IlbmPicture {
    Frame shown;                      // the colours the Amiga shows, channels widened to 8 bits
    std::vector<std::uint8_t> alpha;  // a pixel's opacity, scan order; empty where the picture has none
    PixelAspect pixelAspect;          // as the header says, 1:1 if it says nothing
};
struct IlbmReading {
    std::optional<IlbmPicture> picture;
    std::string problem;  // why there is no picture, for the user
};

// The size a picture declares, from the chunks before its pixels, within the
// limits above: known before memory is spent on reading it.
struct IlbmSizeReading {
    std::optional<FrameSize> size;
    std::string problem;
};
IlbmSizeReading readIlbmSize(std::span<const std::uint8_t> file);

IlbmReading readIlbm(std::span<const std::uint8_t> file);

// A HAM6 or HAM8 ILBM as its codes and palettes, as ilbmFileOf takes them
// (linePalettes filled where its palette changes by line), for a display that
// shows the codes themselves. Other pictures are refused with the reason.
struct HamIlbmReading {
    std::optional<Encoding> encoding;
    std::string problem;
};
HamIlbmReading readHamIlbm(std::span<const std::uint8_t> file);

}  // namespace ham
