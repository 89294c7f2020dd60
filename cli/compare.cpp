#include "cli/compare.h"

#include "conversion/conversion_error.h"
#include "conversion/run/shown_picture.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"

namespace hamconv::cli {
namespace {

constexpr std::int64_t kMaxComparedPixels = std::int64_t{2048} * 2048;

}  // namespace

ham::PictureMeasures comparePicture(const QString& picturePath, const QString& hamPath, Fit fit) {
    const ShownFile shown = readShownFile(hamPath);
    // Measuring costs far more a pixel than showing: past the largest frame
    // this tool writes, a picture is shown (preview) but not measured.
    if (shown.frame.size().pixels() > kMaxComparedPixels) {
        throw ConversionError(QStringLiteral("\"%1\" is too large to compare: %2 x %3 pixels, %4 at most")
                                  .arg(hamPath)
                                  .arg(shown.frame.width())
                                  .arg(shown.frame.height())
                                  .arg(kMaxComparedPixels));
    }
    // The picture is brought to the shown frame as convert brings it to a file of that size.
    const FrameShape shape{shown.frame.size(), shown.pixelAspect};
    const ham::Frame picture = Picture::load(picturePath, fit, {}, shape).frame();
    if (picture.size() != shown.frame.size()) {
        throw ConversionError(QStringLiteral("\"%1\" and \"%2\" cannot be compared: their sizes differ")
                                  .arg(picturePath, hamPath));
    }
    return measuresWithinMemory(picture, shown.frame);
}

}  // namespace hamconv::cli
