#pragma once
// One conversion: a picture file in, a HAM file next to it (or where asked) out.

#include "conversion/conversion_error.h"
#include "conversion/encoding/amiga_display.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_encoder.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

namespace hamconv {

// Where the HAM file of a picture goes: its full path with ".ham" appended.
QString hamPathFor(const QString& picturePath);
// Where a picture's file in a format goes: its full path with ".ham" or ".iff" appended.
QString outputPathFor(const QString& picturePath, ham::FileFormat format);

// Where a raw file of the ILBM at ilbmPath goes: ilbmPath without its ".iff", then the raw file's extension.
QString rawPathFor(const QString& ilbmPath, std::string_view extension);

// The frame a picture is brought to for the settings' format and size.
FrameShape frameShapeFor(const ham::EncoderSettings& settings);

// Writes a file that appears whole or not at all: an earlier file at the path
// is replaced only once the new one is complete, and stays as it was on failure.
// The replacement keeps the earlier file's owner (where the system allows) and
// permissions. Nothing is written through a symbolic link, nor over anything
// but a regular file, nor over picturePath (same file, by any name).
// Throws ConversionError naming the path and the reason if it cannot be written.
void saveFile(std::span<const std::uint8_t> bytes, const QString& path, const QString& picturePath = {});

// The checks saveFile makes before writing, on their own: throws as saveFile
// would if path could not be replaced.
void checkOutputPath(const QString& path, const QString& picturePath = {});

// Encodes the frame and saves its file in settings.format. beforeRow reports progress on the
// calling thread; if it returns false the run stops, writes nothing and returns
// false. The standard encoder calls it with each row number before that row is
// encoded; the quality encoders with 0 first, then with the last row finished
// as their bands finish, and last with the frame's last row.
// picturePath, when given, is the picture the frame came from, which is never replaced.
// A stop requested from any thread ends the run as beforeRow's false does, soon
// after, however long the encoder's steps between two calls of beforeRow.
// With raw (ILBM formats), the raw files of the layout the Amiga shows are
// written beside the ILBM too (rawPathFor).
[[nodiscard]] bool writeHamFile(const ham::Frame& frame, const QString& outputPath,
                                const ham::RowCallback& beforeRow = {}, const ham::EncoderSettings& settings = {},
                                const QString& picturePath = {}, const std::stop_token& stop = {},
                                std::optional<ham::PlaneOrder> raw = std::nullopt);

// Loads the picture, brought to the settings' frame as fit says, and writes its
// file to outputPath, or to outputPathFor(picturePath, settings.format) when that is empty.
// A picture that cannot be loaded throws before any file is touched, and an
// output that cannot be replaced throws before the picture is encoded.
// beforeDecoding is as for Picture::load.
[[nodiscard]] bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow = {},
                                  const ham::EncoderSettings& settings = {}, Fit fit = Fit::Stretch,
                                  const QString& outputPath = {}, const Picture::BeforeDecoding& beforeDecoding = {},
                                  std::optional<ham::PlaneOrder> raw = std::nullopt);

}  // namespace hamconv
