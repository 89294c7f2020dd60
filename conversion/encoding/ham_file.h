#pragma once
// Byte layout of a HAM file: a 64-entry palette header, then one code byte per
// pixel, row by row, with each group of four pixels stored in reverse order.

#include "conversion/encoding/decoding_model.h"
#include "conversion/encoding/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ham {

// Code byte: bits 7-6 the kind, bits 5-0 a palette index or a channel value / 4
// (kHamFileModel).
inline constexpr CodeByte kModifyRed = 0x40;
inline constexpr CodeByte kModifyGreen = 0x80;
inline constexpr CodeByte kModifyBlue = 0xC0;

inline constexpr std::size_t kHeaderSize = 4 * kPaletteSize;
inline constexpr std::size_t kRowSize = kFrameWidth;
inline constexpr std::size_t kFileSize = kHeaderSize + kRowSize * kFrameHeight;  // 502016

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;
using RowBytes = std::array<std::uint8_t, kRowSize>;

// The palette as 64 four-byte entries, least significant byte first.
HeaderBytes headerBytes(const Palette& palette);

// A row's codes in pixel order, as stored: every group of four reversed.
RowBytes storedRow(std::span<const CodeByte, kFrameWidth> codes);

// Whether the bytes are what a HAM file must be: kFileSize long, and each
// header entry a colour whose fourth byte is 0, or FF FF FF FF (a sample taken
// outside a bitmap picture). Any byte is a code, so the rows say nothing.
bool isHamFile(std::span<const std::uint8_t> file);
// Whether a file's first bytes hold such a header, whatever its length.
bool startsAsHamFile(std::span<const std::uint8_t> start);

// What the hardware shows for a HAM file, by kHamFileModel: the colour held
// after each pixel's code, starting from black and carried across rows.
// Returns nothing unless the file is exactly kFileSize bytes long.
std::optional<Frame> decodeHamFile(std::span<const std::uint8_t> file);

}  // namespace ham
