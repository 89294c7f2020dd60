#include "conversion/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <utility>

namespace hamconv {
namespace {

// The picture extensions the tool accepts, with the Qt decoder for each.
struct Registration {
    const char* extension;
    const char* format;
};
constexpr Registration kRegistrations[] = {
    {"bmp", "bmp"},   {"xpm", "xpm"},   {"png", "png"},   {"pbm", "pbm"},   {"pgm", "pgm"},
    {"ppm", "ppm"},   {"ico", "ico"},   {"icns", "icns"}, {"cur", "cur"},   {"jpeg", "jpeg"},
    {"jpg", "jpeg"},  {"jpe", "jpeg"},  {"jfif", "jpeg"}, {"tif", "tiff"},  {"tiff", "tiff"},
    {"gif", "gif"},
};

QByteArray formatForExtension(const QString& extension) {
    for (const Registration& r : kRegistrations) {
        if (extension.compare(QLatin1String(r.extension), Qt::CaseInsensitive) == 0) {
            return r.format;
        }
    }
    return {};
}

// A format recognised from content counts only if it is one the tool accepts.
bool isAcceptedFormat(const QByteArray& format) {
    for (const Registration& r : kRegistrations) {
        if (format.compare(r.extension, Qt::CaseInsensitive) == 0 ||
            format.compare(r.format, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QImage scaledForView(const QImage& source) {
    const auto toFrameSize = [](const QImage& image) {
        return image.scaled(ham::kFrameWidth, ham::kFrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    if (!source.hasAlphaChannel()) {
        return toFrameSize(source).convertToFormat(QImage::Format_RGB32);
    }
    // Premultiplying first lets the smoothing weigh transparent pixels correctly.
    QImage view = toFrameSize(source.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // A premultiplied pixel made opaque is that pixel composed over black.
    for (int y = 0; y < view.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(view.scanLine(y));
        for (int x = 0; x < view.width(); ++x) {
            line[x] |= 0xFF000000u;
        }
    }
    view.reinterpretAsFormat(QImage::Format_RGB32);
    return view;
}

ham::ColourValue colourValueOf(QRgb pixel) {
    return ham::colourValue(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

}  // namespace

Picture Picture::load(const QString& path) { return Picture(decode(path)); }

Picture::Decoded Picture::decode(const QString& path) {
    const QString extension = QFileInfo(path).suffix();
    QByteArray format;
    if (!extension.isEmpty()) {
        format = formatForExtension(extension);
        if (format.isEmpty()) {
            throw ConversionError(QStringLiteral("Unknown picture extension"));
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ConversionError(QStringLiteral("Unable to open file \"%1\"").arg(path));
    }

    QImageReader reader(&file, format);
    if (format.isEmpty()) {
        format = reader.format();
        if (!isAcceptedFormat(format)) {
            throw ConversionError(QStringLiteral("Unknown picture format"));
        }
    } else {
        reader.setAutoDetectImageFormat(false);
    }

    // A large JPEG is decoded at a fraction of its size (1/2, 1/4 or 1/8, still
    // larger than the frame), which is much faster and smaller; the decoder then
    // scales it the rest of the way with smoothing.
    if (format == "jpeg" && reader.size().width() >= 2 * ham::kFrameWidth &&
        reader.size().height() >= 2 * ham::kFrameHeight) {
        reader.setScaledSize(QSize(ham::kFrameWidth, ham::kFrameHeight));
    }

    QImage image = reader.read();
    if (image.isNull()) {
        throw ConversionError(reader.errorString());
    }
    return {std::move(image), format == "bmp"};
}

Picture::Picture(Decoded decoded) : view_(scaledForView(decoded.image)), bitmap_(decoded.bitmap) {
    if (bitmap_) {
        // Read as stored: a bitmap's colour channels are not weighed by its alpha.
        source_ = decoded.image.convertToFormat(QImage::Format_ARGB32);
    }
}

ham::Frame Picture::frame() const {
    ham::Frame frame(ham::kOutsidePicture);
    const QImage& pixels = bitmap_ ? source_ : view_;
    const int width = std::min(pixels.width(), ham::kFrameWidth);
    const int height = std::min(pixels.height(), ham::kFrameHeight);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        auto row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x)] = colourValueOf(line[x]);
        }
    }
    return frame;
}

}  // namespace hamconv
