#include "cli/compare.h"

#include "conversion/run/shown_picture.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"

namespace hamconv::cli {

ham::PictureMeasures comparePicture(const QString& picturePath, const QString& hamPath, Fit fit) {
    const ham::Frame shown = readShownFrame(hamPath);
    return ham::measuresBetween(Picture::load(picturePath, fit).frame(), shown);
}

}  // namespace hamconv::cli
