#pragma once

#include "conversion/picture.h"

#include <QString>

namespace hamconv::cli {

// The PSNR in dB, over the RGB channels, between the frame converted from a
// picture (brought to the frame as fit says) and the picture a HAM file shows.
// Throws ConversionError naming the file at fault.
double comparePicture(const QString& picturePath, const QString& hamPath, Fit fit = Fit::Stretch);

}  // namespace hamconv::cli
