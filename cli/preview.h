#pragma once

#include <QString>

namespace hamconv::cli {

// Decodes a HAM file or an ILBM picture into a picture of what the hardware
// shows and saves it (format from the output's extension, PNG if it has none).
// Throws ConversionError naming the file at fault.
void writePreview(const QString& path, const QString& outputPath);

}  // namespace hamconv::cli
