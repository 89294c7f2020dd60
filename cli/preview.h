#pragma once

#include "conversion/encoding/frame.h"

#include <QString>

namespace hamconv::cli {

// Reads a HAM file and decodes the picture the hardware shows for it.
// Throws ConversionError naming the file at fault.
ham::Frame readShownFrame(const QString& hamPath);

// Decodes a HAM file into a picture of what the hardware shows and saves it
// (format from the output's extension, PNG if it has none).
// Throws ConversionError naming the file at fault.
void writePreview(const QString& hamPath, const QString& outputPath);

}  // namespace hamconv::cli
