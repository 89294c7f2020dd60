#pragma once

#include "conversion/encoding/frame.h"

#include <QString>

namespace hamconv::cli {

// What a HAM file or an IFF ILBM picture shows, with the shape of its pixels.
struct ShownFile {
    ham::Frame frame;
    ham::PixelAspect pixelAspect;
};

// Reads a HAM file or an ILBM picture (told apart by their first bytes) and
// decodes the picture the hardware shows for it.
// Throws ConversionError naming the file at fault.
ShownFile readShownFile(const QString& path);

// Decodes a HAM file or an ILBM picture into a picture of what the hardware
// shows and saves it (format from the output's extension, PNG if it has none).
// Throws ConversionError naming the file at fault.
void writePreview(const QString& path, const QString& outputPath);

}  // namespace hamconv::cli
