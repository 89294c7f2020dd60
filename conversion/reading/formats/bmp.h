#pragma once
// BMP: its signature, the size its header declares, and its reading by our
// own decoder (bmp_decoder.h), which gets every kind of them right.

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kBmpReading;

bool startsAsBmp(std::span<const std::uint8_t> start);

// The size a BMP header declares, 0 x 0 if it has none.
HeaderCheck checkBmp(std::span<const std::uint8_t> file);

}  // namespace hamconv
