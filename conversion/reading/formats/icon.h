#pragma once
// Icon files: ICO and CUR (Windows) and ICNS (Apple), which hold the same
// picture at several sizes. Their signatures, the entries a file really
// holds, and the choice of the largest one to read.

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kIconReading;

// Qt's icon readers pay for each entry once per entry. Real icon files hold a dozen or two.
inline constexpr int kMaxIconFileEntries = 1024;

bool startsAsIco(std::span<const std::uint8_t> start);
bool startsAsCur(std::span<const std::uint8_t> start);
bool startsAsIcns(std::span<const std::uint8_t> start);

// The entries of an ICO, CUR or ICNS file that the file really holds.
HeaderCheck checkIcon(std::span<const std::uint8_t> file);

}  // namespace hamconv
