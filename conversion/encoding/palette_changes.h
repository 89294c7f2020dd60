#pragma once
// Palettes that change from line to line ("sliced" HAM, multipalette
// pictures), as ILBM pictures carry them: a PCHG chunk holds the registers
// changed before each line, against the line above (the first line against
// the CMAP); SHAM and CTBL chunks hold a whole 16-colour palette for each line.
//
// PCHG (big-endian): a 20-byte header (Compression 0 none or 1 Huffman; Flags
// 1 for 12-bit changes, 2 for 24-bit; StartLine; LineCount; ChangedLines;
// MinReg; MaxReg; MaxChanges; TotalChanges, a long); then a mask of
// ceil(LineCount / 32) longs, bit 31 of the first for the first line; then,
// for each line whose bit is set, 12-bit: a count byte for registers 0-15 and
// one for 16-31, then words register << 12 | 0xRGB (the register's low 4 bits);
// 24-bit: a word count, then per change a word register and bytes alpha, red,
// blue, green.

#include "conversion/encoding/decoding_model.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ham {

// How a PCHG chunk gives each new colour: 4 bits a channel for the original
// chipset's registers (0 to 31), or 8 bits a channel for any register.
enum class ChangeDepth { TwelveBit, TwentyFourBit };

// The PCHG chunk's data (no chunk header, uncompressed) for the palette of
// every line, top line first: each line's changes against the line above, the
// first line's palette being the CMAP's (it has no changes). Only the first
// `registers` entries of each palette count.
std::vector<std::uint8_t> pchgChunkData(std::span<const Palette> linePalettes, int registers, ChangeDepth depth);

}  // namespace ham
