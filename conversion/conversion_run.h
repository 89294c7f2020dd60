#pragma once
// One conversion: a picture file in, a HAM file next to it out.

#include "conversion/conversion_error.h"
#include "conversion/frame.h"
#include "conversion/ham_encoder.h"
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

// Encodes the frame and saves the HAM file. beforeRow reports progress on the
// calling thread; if it returns false the run stops, writes nothing and returns
// false. The standard encoder calls it with each row number before that row is
// encoded; the quality encoders with 0 first, then with the last row finished
// as their bands finish, and last with the frame's last row.
[[nodiscard]] bool writeHamFile(const ham::Frame& frame, const QString& outputPath,
                                const ham::RowCallback& beforeRow, const ham::EncoderSettings& settings);
[[nodiscard]] bool writeHamFile(const ham::Frame& frame, const QString& outputPath,
                                const ham::RowCallback& beforeRow = {},
                                ham::Encoder encoder = ham::Encoder::Standard);

// Loads the picture and writes its HAM file to hamPathFor(picturePath).
// A picture that cannot be loaded throws before any file is touched.
[[nodiscard]] bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow,
                                  const ham::EncoderSettings& settings);
[[nodiscard]] bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow = {},
                                  ham::Encoder encoder = ham::Encoder::Standard);

}  // namespace hamconv
