#pragma once
// The kinds of file the tool writes: the HAM file, and IFF ILBM pictures in the
// Amiga's HAM8 and HAM6 modes, each with the decoding model its readers follow.

#include "conversion/encoding/decoding_model.h"
#include "conversion/encoding/frame.h"

#include <optional>
#include <string_view>
#include <utility>

namespace ham {

enum class FileFormat { Ham, Ham8, Ham6 };

// Each format by the name the command line knows it by.
inline constexpr std::pair<std::string_view, FileFormat> kFormatNames[] = {
    {"ham", FileFormat::Ham}, {"ham8", FileFormat::Ham8}, {"ham6", FileFormat::Ham6}};
std::optional<FileFormat> formatNamed(std::string_view name);

inline bool isIlbm(FileFormat format) { return format != FileFormat::Ham; }
const DecodingModel& modelOf(FileFormat format);
// What is appended to a picture's full name for its file: ".ham" or ".iff".
std::string_view extensionOf(FileFormat format);

// ILBM frames: any width and height in this range, 320 x 256 unless asked.
inline constexpr int kMinIlbmSide = 16;
inline constexpr int kMaxIlbmSide = 2048;
inline constexpr FrameSize kDefaultIlbmSize{320, 256};

// The shape of a frame's pixels as the file's readers show them: square for
// the HAM file, as the ILBM display mode chosen for the size says otherwise.
PixelAspect pixelAspectOf(FileFormat format, FrameSize size);

}  // namespace ham
