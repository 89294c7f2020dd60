#pragma once
// GIF: its signature, the logical screen its decoder allocates, and a check
// that Qt's reader does not make. Plain C++: bytes in.

#include "conversion/reading/picture_limits.h"

#include <cstdint>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kGifReading;

bool startsAsGif(std::span<const std::uint8_t> start);

// The size of a GIF's logical screen, which its decoder allocates whatever its pictures' sizes.
HeaderCheck checkGif(std::span<const std::uint8_t> file);

// True when the file ends inside its first picture's pixel data before every
// pixel of that picture is there. Qt's reader shows a picture cut short with
// its missing rows filled in; a file missing only its trailer is whole.
// Anything else malformed is left to the decoder: false.
bool gifCutShort(std::span<const std::uint8_t> file);

}  // namespace hamconv
