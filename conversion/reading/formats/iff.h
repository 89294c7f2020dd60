#pragma once
// IFF pictures (ILBM, ACBM, PBM, RGB8, RGBN, DEEP): read by our own reader
// (conversion/encoding/ilbm_file.h) into the colours the Amiga shows, in the
// pixel aspect their header gives.

namespace hamconv {

struct FormatReading;
extern const FormatReading kIffReading;

}  // namespace hamconv
