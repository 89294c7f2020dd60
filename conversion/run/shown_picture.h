#pragma once
// What a written file shows, read back from the file: the frame the hardware
// shows, that frame as a picture, and how close it comes to its source.

#include "conversion/encoding/frame.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/measuring/picture_measures.h"

#include <QImage>
#include <QString>

namespace hamconv {

// What a HAM file or an IFF ILBM picture shows, with the shape of its pixels.
struct ShownFile {
    ham::Frame frame;
    ham::PixelAspect pixelAspect;
};

// Reads a HAM file or an ILBM picture (told apart by their first bytes) and
// decodes the picture the hardware shows for it.
// Throws ConversionError naming the file at fault.
ShownFile readShownFile(const QString& path);

// A frame as a picture of 32-bit pixels.
QImage imageOf(const ham::Frame& frame);

// The measures between a source frame and what a file shows, refused with
// notEnoughMemory() where their memory cannot be had.
ham::PictureMeasures measuresWithinMemory(const ham::Frame& source, const ham::Frame& shown,
                                          std::vector<float>* butteraugliMap = nullptr);

// The measures on one line, as the command line's compare prints them.
QString measuresText(const ham::PictureMeasures& measures);

}  // namespace hamconv
