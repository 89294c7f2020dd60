#pragma once
// What a written HAM file shows, read back from the file: the frame the
// hardware shows, that frame as a picture, and how close it comes to its source.

#include "conversion/encoding/frame.h"
#include "conversion/encoding/picture_measures.h"

#include <QImage>
#include <QString>

namespace hamconv {

// Reads a HAM file and decodes the frame the hardware shows for it.
// Throws ConversionError naming the file at fault.
ham::Frame readShownFrame(const QString& hamPath);

// A frame as a picture of 32-bit pixels.
QImage imageOf(const ham::Frame& frame);

// The measures on one line, as the command line's compare prints them.
QString measuresText(const ham::PictureMeasures& measures);

}  // namespace hamconv
