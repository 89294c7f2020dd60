#include "cli/compare.h"

#include "cli/preview.h"
#include "conversion/picture.h"
#include "conversion/quality_encoder.h"

namespace hamconv::cli {

double comparePicture(const QString& picturePath, const QString& hamPath, Fit fit) {
    const ham::Frame shown = readShownFrame(hamPath);
    return ham::psnrOf(ham::squaredErrorBetween(Picture::load(picturePath, fit).frame(), shown));
}

}  // namespace hamconv::cli
