#pragma once
// HAM files, as this tool writes them: read by conversion/encoding/ham_file.h
// into the frame the hardware shows.

namespace hamconv {

struct FormatReading;
extern const FormatReading kHamFileReading;

}  // namespace hamconv
