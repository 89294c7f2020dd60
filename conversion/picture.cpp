#include "conversion/picture.h"

#include "conversion/bmp_decoder.h"
#include "conversion/byte_views.h"
#include "conversion/picture_limits.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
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

// Takes the picture by value: converted in place, a large picture is not copied.
QImage scaledForView(QImage picture) {
    const auto toFrameSize = [](const QImage& image) {
        return image.scaled(ham::kFrameWidth, ham::kFrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    if (!picture.hasAlphaChannel()) {
        return toFrameSize(picture).convertToFormat(QImage::Format_RGB32);
    }
    // Premultiplying first lets the smoothing weigh transparent pixels correctly.
    picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    QImage view = toFrameSize(picture);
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

// Decoders may allocate this much for one picture at 8 bits a channel; larger
// ones are refused before any memory is spent on them. A picture at 16 bits a
// channel may take twice as much, so that it is refused only where it would be
// at 8 bits.
constexpr int kMaxDecodedMegabytes = 256;
constexpr qint64 kMaxPixels = qint64{kMaxDecodedMegabytes} * 1024 * 1024 / 4;

// Memory a conversion needs besides the decoded picture: the frame, the view,
// the encoders' work and the decoders' small buffers.
constexpr qint64 kConversionOverheadBytes = qint64{64} * 1024 * 1024;

// Bytes a pixel of the picture the reader declares, once decoded. Asked only
// once the header has given a size: some decoders answer with garbage before.
// Anything out of range counts as 4 bytes a pixel.
qint64 bytesPerPixel(QImageReader& reader) {
    const int format = static_cast<int>(reader.imageFormat());
    return format > QImage::Format_Invalid && format < QImage::NImageFormats
               ? std::max(1, QImage::toPixelFormat(static_cast<QImage::Format>(format)).bitsPerPixel() / 8)
               : 4;
}

// Whether the picture the reader declares is past the limit once decoded.
bool tooLarge(QImageReader& reader) {
    const QSize size = reader.size();
    if (!size.isValid()) {
        return false;
    }
    const qint64 pixels = qint64{size.width()} * size.height();
    return pixels > kMaxPixels ||
           pixels * bytesPerPixel(reader) > qint64{2 * kMaxDecodedMegabytes} * 1024 * 1024;
}

QString tooLargeMessage(QSize size) {
    return QString::fromStdString(hamconv::tooLargeMessage(size.width(), size.height()));
}

// The whole file behind a reader, without copying it where that can be helped.
template <typename Check>
HeaderCheck checkFile(QIODevice* device, Check check) {
    if (auto* buffer = qobject_cast<QBuffer*>(device)) {
        return check(bytesOf(buffer->data()));
    }
    if (auto* file = qobject_cast<QFile*>(device); file != nullptr && file->size() > 0) {
        if (uchar* mapped = file->map(0, file->size())) {
            HeaderCheck result = check(std::span<const std::uint8_t>(mapped, static_cast<std::size_t>(file->size())));
            file->unmap(mapped);
            return result;
        }
    }
    constexpr qint64 kMaxPeekedBytes = qint64{64} * 1024 * 1024;
    return check(bytesOf(device->peek(kMaxPeekedBytes)));
}

// The libjpeg reduction Qt asks for when a scaled size is set: the least of
// 1/8 ... 8/8 that still covers the scaled size.
QSize reducedJpegSize(QSize declared, QSize scaled) {
    const double f = std::min(double(declared.width()) / scaled.width(), double(declared.height()) / scaled.height());
    const int eighths = std::clamp(static_cast<int>(std::ceil(8 / f)), 1, 8);
    return {(declared.width() * eighths + 7) / 8, (declared.height() * eighths + 7) / 8};
}

QImage read(QImageReader& reader, const Picture::BeforeDecoding& beforeDecoding = {}) {
    // What the decoders hold besides the picture, and the work of many scans,
    // rows or strips, are checked from the headers before any of it is spent.
    HeaderCheck check;
    if (reader.format() == "jpeg") {
        check = checkFile(reader.device(), checkJpeg);
    } else if (reader.format() == "tiff") {
        check = checkFile(reader.device(), checkTiff);
    }
    if (!check.refusal.empty()) {
        throw ConversionError(QString::fromStdString(check.refusal));
    }
    const QSize declared = reader.size();
    const bool declaredTooLarge = tooLarge(reader);
    // Qt's limit is one for the whole process, whatever the picture: the most a
    // picture at 16 bits a channel may take. Each picture's own is checked above and below.
    QImageReader::setAllocationLimit(2 * kMaxDecodedMegabytes);
    // A large JPEG is decoded at a fraction of its size (1/2, 1/4 or 1/8, still
    // larger than the frame), which is much faster and smaller; the decoder then
    // scales it the rest of the way with smoothing.
    QSize decoded = declared;
    if (reader.format() == "jpeg" && declared.width() >= 2 * ham::kFrameWidth &&
        declared.height() >= 2 * ham::kFrameHeight) {
        reader.setScaledSize(QSize(ham::kFrameWidth, ham::kFrameHeight));
        decoded = reducedJpegSize(declared, reader.scaledSize());
    } else if (declaredTooLarge) {
        throw ConversionError(tooLargeMessage(declared));
    }
    if (beforeDecoding && declared.isValid()) {
        // The decoded picture, and a copy of it at 4 bytes a pixel while it is scaled.
        beforeDecoding(declared, qint64{decoded.width()} * decoded.height() * (bytesPerPixel(reader) + 4) +
                                     check.decoderBytes + kConversionOverheadBytes);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw ConversionError(declaredTooLarge ? tooLargeMessage(declared) : reader.errorString());
    }
    return image;
}

// BMP files are read by our own decoder, which gets every kind of them right.
QImage readBitmap(QFile& file, const Picture::BeforeDecoding& beforeDecoding) {
    // No acceptable BMP needs more than its largest picture's pixels and headers.
    constexpr qint64 kMaxBitmapFileBytes = kMaxBmpPixels * 4 + 64 * 1024;
    const HeaderCheck header = checkBmp(bytesOf(file.peek(64)));
    const qint64 pixels = header.width * header.height;
    if (beforeDecoding && pixels > 0 && pixels <= kMaxBmpPixels) {
        // The file, the decoded pixels and a converted copy of them.
        beforeDecoding(QSize(static_cast<int>(header.width), static_cast<int>(header.height)),
                       std::min(file.size(), kMaxBitmapFileBytes) + 2 * pixels * 4 + kConversionOverheadBytes);
    }
    // Qt reserves all that is asked for: ask only for what the file has.
    const QByteArray bytes =
        file.read(file.isSequential() ? kMaxBitmapFileBytes : std::min(file.size(), kMaxBitmapFileBytes));
    try {
        BmpPicture bitmap = decodeBmp(bytesOf(bytes));
        if (bitmap.embeddedFormat) {
            QByteArray embedded = unownedByteArray(bitmap.embedded);
            QBuffer buffer(&embedded);
            QImageReader reader(&buffer, bitmap.embeddedFormat);
            reader.setAutoDetectImageFormat(false);
            return read(reader);
        }
        // The image takes over the decoder's pixels rather than copying them.
        auto* pixels = new std::vector<std::uint32_t>(std::move(bitmap.pixels));
        QImage image(
            reinterpret_cast<uchar*>(pixels->data()), bitmap.width, bitmap.height, bitmap.width * 4,
            bitmap.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
            [](void* owned) { delete static_cast<std::vector<std::uint32_t>*>(owned); }, pixels);
        // Pixels stored in another colour space are brought to sRGB, as the file asks.
        const QColorSpace profile =
            bitmap.iccProfile.empty()
                ? QColorSpace()
                : QColorSpace::fromIccProfile(unownedByteArray(bitmap.iccProfile));
        if (profile.isValid() && profile != QColorSpace(QColorSpace::SRgb)) {
            image.setColorSpace(profile);
            image.convertToColorSpace(QColorSpace::SRgb);
        }
        return image;
    } catch (const BmpError& e) {
        throw ConversionError(QString::fromUtf8(e.what()));
    }
}

ham::ColourValue colourValueOf(QRgb pixel) {
    return ham::colourValue(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

}  // namespace

Picture Picture::load(const QString& path, const BeforeDecoding& beforeDecoding) {
    return Picture(decode(path, beforeDecoding));
}

Picture::Decoded Picture::decode(const QString& path, const BeforeDecoding& beforeDecoding) {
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
        throw ConversionError::unableToOpen(path);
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
    if (format == "bmp") {
        file.seek(0);
        return {readBitmap(file, beforeDecoding), true};
    }
    return {read(reader, beforeDecoding), false};
}

Picture::Picture(Decoded decoded) : bitmap_(decoded.bitmap) {
    if (bitmap_) {
        // Only the top-left corner is converted, read as stored: a bitmap's colour
        // channels are not weighed by its alpha.
        const QRect corner = QRect(0, 0, ham::kFrameWidth, ham::kFrameHeight).intersected(decoded.image.rect());
        source_ = decoded.image.copy(corner).convertToFormat(QImage::Format_ARGB32);
    }
    view_ = scaledForView(std::move(decoded.image));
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
