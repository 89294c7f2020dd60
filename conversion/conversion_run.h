#pragma once
// One conversion: a picture file in, a HAM file next to it out.

#include "conversion/conversion_error.h"
#include "conversion/frame.h"
#include "conversion/ham_encoder.h"
#include "conversion/picture.h"
#include "conversion/quality_encoder.h"

#include <QString>

#include <cstdint>
#include <span>

namespace hamconv {

// Where the HAM file of a picture goes: its full path with ".ham" appended.
QString hamPathFor(const QString& picturePath);

// Writes a file that appears whole or not at all: an earlier file at the path
// is replaced only once the new one is complete, and stays as it was on failure.
// Throws ConversionError naming the path and the reason if it cannot be written.
void saveFile(std::span<const std::uint8_t> bytes, const QString& path);

// Encodes the frame and saves the HAM file. beforeRow is called with each row
// number before that row is encoded; if it returns false the run stops,
// writes nothing and returns false. The quality encoders work on all rows at
// once: for them it is called once, with row 0, before encoding starts.
[[nodiscard]] bool writeHamFile(const ham::Frame& frame, const QString& outputPath,
                                const ham::RowCallback& beforeRow = {},
                                ham::Encoder encoder = ham::Encoder::Standard);

// Loads the picture and writes its HAM file to hamPathFor(picturePath).
// A picture that cannot be loaded throws before any file is touched.
// beforeDecoding is as for Picture::load.
[[nodiscard]] bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow = {},
                                  ham::Encoder encoder = ham::Encoder::Standard,
                                  const Picture::BeforeDecoding& beforeDecoding = {});

}  // namespace hamconv
