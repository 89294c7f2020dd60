#pragma once
// Palettes that change from line to line ("sliced" HAM, multipalette
// pictures), as ILBM pictures carry them: a PCHG chunk holds the registers
// changed before each line, against the line above (the first line against
// the CMAP); SHAM and CTBL chunks hold a whole 16-colour palette for each line.
//
// PCHG (big-endian): a 20-byte header (Compression 0 none or 1 Huffman; Flags
// 1 for 12-bit changes, 2 for 24-bit; StartLine, signed, the line the mask
// starts at; LineCount; ChangedLines; MinReg; MaxReg; MaxChanges; TotalChanges,
// a long); then a mask of ceil(LineCount / 32) longs, bit 31 of the first for
// StartLine; then, for each line whose bit is set, 12-bit: a count byte for
// registers 0-15 and one for 16-31, then words register << 12 | 0xRGB (the
// register's low 4 bits); 24-bit: a word count, then per change a word
// register and bytes alpha, red, blue, green. A Huffman-packed PCHG has, after
// its header, the tree's size and the unpacked size (longs), the tree
// (big-endian words, its root the last) and the bits, first bit in a byte's top
// bit, that unpack to the mask and the lines.
//
// SHAM: a version word (0, the only one), then 16 words 0x0RGB for each line, or for each
// pair of lines when interlaced; CTBL: the same without the version word, a
// palette for each line.

#include "conversion/encoding/decoding_model.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ham {

// How a PCHG chunk gives each new colour: 4 bits a channel for the original
// chipset's registers (0 to 31), or 8 bits a channel for any register.
enum class ChangeDepth { TwelveBit, TwentyFourBit };

// The depth a model's palette needs: 4-bit channels change in 12-bit words.
inline ChangeDepth changeDepthOf(const DecodingModel& model) {
    return model.paletteStep == 17 ? ChangeDepth::TwelveBit : ChangeDepth::TwentyFourBit;
}

// The PCHG chunk's data (no chunk header, uncompressed) for the palette of
// every line, top line first: each line's changes against the line above, the
// first line's palette being the CMAP's (it has no changes). Only the first
// `registers` entries of each palette count; 12-bit changes reach registers 0
// to 31 only, those past them are left out.
std::vector<std::uint8_t> pchgChunkData(std::span<const Palette> linePalettes, int registers, ChangeDepth depth);

// The data of the chunks that change a picture's palette between lines;
// nothing where the picture has no such chunk.
struct PaletteChangeChunks {
    std::optional<std::span<const std::uint8_t>> pchg, sham, ctbl;
    bool any() const { return pchg || sham || ctbl; }
};

// The colours the display holds in each row: `registers` of them a row, rows top first.
struct RowColours {
    int registers = 0;
    std::vector<ColourValue> colours;
    std::span<const ColourValue> row(int y) const {
        const auto length = static_cast<std::size_t>(registers);
        return std::span(colours).subspan(static_cast<std::size_t>(y) * length, length);
    }
};
struct RowColoursReading {
    std::optional<RowColours> rows;
    std::string problem;  // why the chunks cannot be read, for the user
};

// The colours of each of `height` rows of a picture whose display registers
// start as `base` (the CMAP's colours, one a register): a PCHG chunk's changes,
// else a SHAM's or CTBL's palettes, applied before the lines they belong to and
// kept until changed again. Changes to registers past `base` or to lines past
// the picture show nowhere and are passed over. `laced`: the picture is
// interlaced, where a SHAM chunk holds a palette for each pair of lines.
// Damaged chunks are refused; nothing is spent on more than the chunks hold.
RowColoursReading readRowColours(const PaletteChangeChunks& chunks, std::span<const ColourValue> base, int height,
                                 bool laced);

}  // namespace ham
