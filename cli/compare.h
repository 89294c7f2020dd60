#pragma once

#include <QString>

namespace hamconv::cli {

// The PSNR in dB, over the RGB channels, between the frame converted from a
// picture and the picture a HAM file shows. Throws ConversionError naming the
// file at fault.
double comparePicture(const QString& picturePath, const QString& hamPath);

}  // namespace hamconv::cli
