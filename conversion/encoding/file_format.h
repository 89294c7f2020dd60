#pragma once
// The kinds of file the tool writes: the HAM file, and IFF ILBM pictures in the
// Amiga's HAM8 and HAM6 modes, each with the decoding model its readers follow,
// described in one table.

#include "conversion/encoding/decoding_model.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/palette_changes.h"

#include <optional>
#include <string_view>

namespace ham {

enum class FileFormat { Ham, Ham8, Ham6 };

struct FormatKind {
    FileFormat format;
    std::string_view name;       // as the command line knows it
    const DecodingModel* model;  // the rules its readers decode by
    std::string_view extension;  // appended to a picture's full name for its file
    // Palette entries a display list can change between two lines, and how
    // (sliced HAM); 0 for a file whose palette is one header for the whole frame.
    //
    // The copper changes colours in the horizontal blank, between the last
    // bitplane fetch of one line and the first of the next: 67 colour clocks,
    // of which it has every other one, two to an instruction, so 16
    // instructions, one of them the WAIT for the line. A 12-bit colour is one
    // MOVE: HAM6 keeps 14, one slot spare for the WAIT's wake-up. A 24-bit
    // colour on AGA is two (the high nibbles, then the low ones), with a
    // BPLCON3 write before each half to choose the bank (registers 32-63) and
    // the nibbles: changes sorted by bank take 2n + 4 MOVEs at most across both
    // banks, so HAM8 keeps 5 (14 MOVEs).
    int lineChanges;
    ChangeDepth changeDepth;
};

inline constexpr FormatKind kFormats[] = {
    {FileFormat::Ham, "ham", &kHamFileModel, ".ham", 0, ChangeDepth::TwelveBit},
    {FileFormat::Ham8, "ham8", &kHam8Model, ".iff", 5, ChangeDepth::TwentyFourBit},
    {FileFormat::Ham6, "ham6", &kHam6Model, ".iff", 14, ChangeDepth::TwelveBit},
};

const FormatKind& kindOf(FileFormat format);
std::optional<FileFormat> formatNamed(std::string_view name);

inline bool isIlbm(FileFormat format) { return format != FileFormat::Ham; }
inline const DecodingModel& modelOf(FileFormat format) { return *kindOf(format).model; }
// What is appended to a picture's full name for its file: ".ham" or ".iff".
inline std::string_view extensionOf(FileFormat format) { return kindOf(format).extension; }

// ILBM frames: any width and height in this range, 320 x 256 unless asked.
inline constexpr int kMinIlbmSide = 16;
inline constexpr int kMaxIlbmSide = 2048;
inline constexpr FrameSize kDefaultIlbmSize{320, 256};

// The shape of a frame's pixels as the file's readers show them: square for
// the HAM file, as the ILBM display mode chosen for the size says otherwise.
PixelAspect pixelAspectOf(FileFormat format, FrameSize size);

}  // namespace ham
