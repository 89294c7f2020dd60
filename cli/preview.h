#pragma once

#include <QString>

namespace hamconv::cli {

// Decodes a HAM file into a picture of what the hardware shows and saves it
// (format from the output's extension, PNG if it has none).
// Throws ConversionError naming the file at fault.
void writePreview(const QString& hamPath, const QString& outputPath);

}  // namespace hamconv::cli
