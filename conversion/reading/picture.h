#pragma once
// A picture loaded for conversion, and the frame of pixels the conversion reads from it.

#include "conversion/conversion_error.h"
#include "conversion/encoding/frame.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace hamconv {

// How a picture that is not a bitmap is brought to the frame's size.
enum class Fit {
    Stretch,  // the whole picture, scaled to the frame whatever its proportions
    Crop,     // fills the frame with the proportions kept, the overflow cut evenly from both sides
    Pad,      // the whole picture with the proportions kept, centred on black
};

// The frame a picture is brought to: its size, and the shape of its pixels as shown.
struct FrameShape {
    ham::FrameSize size;
    ham::PixelAspect pixelAspect;
};

class Picture {
public:
    // Loads a picture, choosing the decoder by the file's extension (case
    // ignored), or by its content when the name has no extension.
    // Throws ConversionError with a message for the user.
    // Called once the headers are read and pass the limits, before the pixels are
    // decoded, with the size declared and the memory the whole conversion of the
    // picture is expected to need at most. May throw ConversionError to refuse it.
    using BeforeDecoding = std::function<void(QSize size, std::int64_t bytes)>;

    static Picture load(const QString& path, Fit fit = Fit::Stretch, const BeforeDecoding& beforeDecoding = {},
                        const FrameShape& shape = {});

    // The decoding half of load: the picture's own pixels (a large JPEG comes
    // out already reduced), whether it is a bitmap, and the shape of its
    // pixels as shown (an IFF picture's header gives it; others' are square).
    struct Decoded {
        QImage image;
        bool bitmap = false;
        ham::PixelAspect pixelAspect;
    };
    static Decoded decode(const QString& path, const BeforeDecoding& beforeDecoding = {});

    // The other half: prepares the view image (and for a bitmap its own pixels).
    explicit Picture(Decoded decoded, Fit fit = Fit::Stretch, const FrameShape& shape = {});

    // True for a picture decoded as BMP: its own pixels are converted 1:1.
    bool isBitmap() const { return bitmap_; }

    // The picture scaled with smoothing to the frame as the fit says and
    // composed over black: what the window shows (stretched). For every picture that is
    // not a bitmap, these are also the pixels that are converted.
    const QImage& viewImage() const { return view_; }

    // The pixels to convert: a bitmap's own top-left corner (kOutsidePicture
    // beyond its edges) whatever the fit, otherwise the view image.
    ham::Frame frame() const;

private:
    QImage source_;  // a bitmap's top-left corner, which is read 1:1
    QImage view_;
    bool bitmap_ = false;
    ham::FrameSize size_;
};

}  // namespace hamconv
