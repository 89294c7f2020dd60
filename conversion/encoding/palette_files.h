#pragma once
// Palettes brought from other programs, read from a file's bytes: a GIMP
// palette (.gpl), a JASC palette (.pal), the CMAP of an IFF ILBM picture, the
// header of a HAM file, Adobe's colour swatches (.aco) and colour tables
// (.act), a Paint.NET palette, or text of #RRGGBB colours. The kinds are
// described in one table; a file is told by its contents, not its name, and
// text saved as UTF-16 is read as its characters. And a palette written as a
// GIMP palette, which every kind of paint program reads.
//
// Files come from anywhere: every reader is bounded by the file's size, and
// refuses what it cannot read whole with the reason, for the user.

#include "conversion/encoding/frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ham {

// More than any palette holds; a file past these is refused. 4096 colours are
// every 12-bit colour, all that HAM6's palette can choose from: a palette of
// more colours than a format's entries is the set its entries are chosen from.
inline constexpr std::size_t kMaxPaletteFileBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t kMaxPaletteFileColours = 4096;

struct PaletteReading {
    std::vector<ColourValue> colours;  // in the file's order; empty if refused
    std::string problem;               // why it was refused
};

struct PaletteFileKind {
    std::string_view title;                                  // for messages and help
    std::string_view extensions;                             // its files' usual ones, for completion
    bool (*holds)(std::span<const std::uint8_t> file);       // whether the file is of this kind
    PaletteReading (*read)(std::span<const std::uint8_t> file);
};

// Tried in this order; the last takes any text.
extern const std::span<const PaletteFileKind> kPaletteFileKinds;

// The kind the file holds and its colours, or the problem.
PaletteReading readPaletteFile(std::span<const std::uint8_t> file);

// The usual extensions of every kind's files, separated by spaces.
std::string paletteFileExtensions();

// A GIMP palette of the colours, named so, 16 a row.
std::string gimpPaletteText(std::span<const ColourValue> colours, std::string_view name);

}  // namespace ham
