#pragma once
// A HAM6 or HAM8 picture as the Amiga's chipset shows it: the bitplanes in the
// order the display fetches them, the palette as the words the colour
// registers take, a copper list that sets the display up, loads the palette
// and makes the palette changes between lines, and the display registers'
// values. One layout, used by the raw files beside an ILBM and by the disk.
//
// The copper list (big-endian words, MOVE = register offset from $DFF000,
// value; WAIT = line << 8 | $DF, $FFFE):
//   1. slots for the bitplane pointers: for each plane in fetch order, MOVE
//      BPLxPTH and MOVE BPLxPTL holding that plane's offset within the planes;
//      add the address the planes are loaded at (kPlaneSlotWords each);
//   2. the display registers: BPLCON0-2, the modulos, the display window and
//      fetch, then AGA's BPLCON3, BPLCON4, DIWHIGH and FMODE (ignored before AGA);
//   3. the palette: COLOR00-15 (HAM6), or for each bank of 32 the high
//      nibbles, then BPLCON3 with LOCT and the low nibbles (HAM8);
//   4. for each line whose palette changes, WAIT for the end of the line
//      above and the changes (past line 255, a WAIT for line 255 first: the
//      copper compares the low 8 bits of the line);
//   5. the end, WAIT $FFFF, $FFFE.

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/ilbm_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ham {

enum class Chipset { Original, Aga };  // HAM6 in lores shows on any Amiga; HAM8, and hires, need AGA
enum class PlaneOrder { OneAfterAnother, Interleaved };

// Custom chip registers, as offsets from $DFF000.
namespace reg {
inline constexpr std::uint16_t DIWSTRT = 0x08E, DIWSTOP = 0x090, DDFSTRT = 0x092, DDFSTOP = 0x094;
inline constexpr std::uint16_t BPL1PTH = 0x0E0, BPLCON0 = 0x100, BPLCON1 = 0x102, BPLCON2 = 0x104;
inline constexpr std::uint16_t BPLCON3 = 0x106, BPL1MOD = 0x108, BPL2MOD = 0x10A, BPLCON4 = 0x10C;
inline constexpr std::uint16_t COLOR00 = 0x180, DIWHIGH = 0x1E4, FMODE = 0x1FC;
}  // namespace reg

// The display registers' values for a picture (PAL, not interlaced).
struct DisplaySettings {
    Chipset chipset = Chipset::Original;
    int width = 0, height = 0, planes = 0;
    bool hires = false;
    int rowBytes = 0;  // a plane's line: the fetch blocks, as bytes
    std::uint16_t bplcon0 = 0, bplcon1 = 0, bplcon2 = 0, bplcon3 = 0, bplcon4 = 0;
    std::uint16_t bpl1mod = 0, bpl2mod = 0;
    std::uint16_t diwstrt = 0, diwstop = 0, diwhigh = 0, ddfstrt = 0, ddfstop = 0, fmode = 0;
    int topLine = 0;  // the display line of the picture's first row
};

struct AmigaPictureWords {
    DisplaySettings display;
    PlaneOrder order = PlaneOrder::OneAfterAnother;
    std::vector<std::uint8_t> planes;    // every plane's lines, in fetch order
    std::vector<std::uint16_t> palette;  // HAM6: 16 $0RGB; HAM8: per bank 32 high-nibble, 32 low-nibble words
    std::vector<std::uint16_t> copper;   // as described above
    std::size_t planeBytes() const { return planes.size() / static_cast<std::size_t>(display.planes); }
};
inline constexpr int kPlaneSlotWords = 4;  // MOVE BPLxPTH, offset >> 16; MOVE BPLxPTL, offset & $FFFF

// The resolutions the display shows pictures in, PAL and not interlaced: lores
// up to the ILBM's widest lores frame (displayModeFor), hires beyond it. A
// fetch block is what the display fetches of a plane at a time, 8 colour
// clocks apart: one word in lores; two in hires, with AGA's 32-bit fetch
// (FMODE 1), which 6 or 8 hires planes need. Up to 23 blocks fetch before
// DDFSTOP $D8, the latest the chipset takes; sliced pictures keep the
// standard screen's 20, which leave the copper its time between lines.
struct Resolution {
    bool hires;
    int blockPixels;  // pixels a fetch block shows
    int blockBytes;   // bytes of a plane a fetch block takes
    std::uint16_t fmode;
    std::uint16_t bplcon0;  // its bit
};
inline constexpr Resolution kResolutions[] = {
    {false, 16, 2, 0, 0x0000},
    {true, 32, 4, 1, 0x8000},
};
inline constexpr int kMaxFetchBlocks = 23;
inline constexpr int kMaxSlicedFetchBlocks = 20;
inline constexpr int kMaxDisplayHeight = 272;
const Resolution& resolutionFor(FrameSize size);

// MOVEs that land between a WAIT at the end of one line and the next line's
// first pixel, the lores fetch starting at DDFSTRT $38.
inline constexpr int kLineMovesOriginal = 16;  // 6 planes
inline constexpr int kLineMovesAga = 15;       // 8 planes, FMODE 0

// Why the display cannot show a picture of that size (sliced: its palette
// changing between lines), or nothing.
std::string displayProblemFor(FrameSize size, bool sliced);

struct AmigaLayout {
    std::optional<AmigaPictureWords> words;
    std::string problem;  // why the display cannot show it, for the user
};

// The layout of an encoding in kHam6Model or kHam8Model, as ilbmFileOf writes
// it or readHamIlbm reads it back.
AmigaLayout amigaLayoutOf(const Encoding& encoding, PlaneOrder order = PlaneOrder::OneAfterAnother);

// Big-endian bytes of words, as the raw files and the disk hold them.
std::vector<std::uint8_t> bigEndianBytes(std::span<const std::uint16_t> words);

// Include files for the layout: assembler (dc.w, equ) and C (static const
// uint16_t arrays, #define), every name starting with `prefix` (a C identifier).
std::string assemblerInclude(const AmigaPictureWords& words, std::string_view prefix);
std::string cInclude(const AmigaPictureWords& words, std::string_view prefix);

// The raw files beside an ILBM picture (as ilbmFileOf writes it) named
// PICTURE.iff: each by what is appended to PICTURE and its bytes. `prefix`
// names the include files' symbols.
struct RawFile {
    std::string_view extension;
    std::vector<std::uint8_t> bytes;
};
struct RawFiles {
    std::vector<RawFile> files;
    std::string problem;
};
std::vector<std::string_view> rawExtensionsOf(PlaneOrder order);
RawFiles rawFilesOf(std::span<const std::uint8_t> ilbm, PlaneOrder order, std::string_view prefix);

// A C identifier made of a file name: letters, digits and underscores, not starting with a digit.
std::string identifierOf(std::string_view name);

}  // namespace ham
