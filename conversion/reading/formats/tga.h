#pragma once
// TGA: read by our own decoder (tga_decoder.h); Qt's reads only uncompressed true colour.

namespace hamconv {

struct FormatReading;
extern const FormatReading kTgaReading;

}  // namespace hamconv
