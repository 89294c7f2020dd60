#pragma once
// A check of GIF files that Qt's reader does not make. Plain C++, no Qt.

#include <cstdint>
#include <span>

namespace hamconv {

// True when the file ends inside its first picture's pixel data before every
// pixel of that picture is there. Qt's reader shows a picture cut short with
// its missing rows filled in; a file missing only its trailer is whole.
// Anything else malformed is left to the decoder: false.
bool gifCutShort(std::span<const std::uint8_t> file);

}  // namespace hamconv
