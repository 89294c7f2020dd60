#pragma once

#include "conversion/reading/picture.h"
#include "conversion/measuring/picture_measures.h"

#include <QString>

namespace hamconv::cli {

// How close what a HAM file or an ILBM picture shows is to the frame converted
// from a picture (brought to the file's frame as fit says): PSNR over the RGB channels, the same at
// a distance, and the mean CIEDE2000. Throws ConversionError naming the file at fault.
ham::PictureMeasures comparePicture(const QString& picturePath, const QString& hamPath, Fit fit = Fit::Stretch);

}  // namespace hamconv::cli
