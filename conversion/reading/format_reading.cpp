#include "conversion/reading/format_reading.h"

#include "conversion/memory.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/decoder_messages.h"
#include "conversion/reading/photo_reading.h"
#include "conversion/reading/picture_formats.h"

#include <QColorSpace>
#include <QTransform>

#include <algorithm>
#include <climits>
#include <utility>

namespace hamconv {
namespace {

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

// The transformation EXIF orientation 1-8 asks for, as Qt names them.
QImageIOHandler::Transformations transformationOf(int orientation) {
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

// Turns and mirrors the picture as Qt's readers would: mirrored first, then turned clockwise.
void applyTransformation(QImage& image, QImageIOHandler::Transformations transformation) {
    const bool mirror = transformation.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = transformation.testFlag(QImageIOHandler::TransformationFlip);
    if (mirror || flip) {
        image = requireImage(std::move(image).mirrored(mirror, flip));
    }
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90)) {
        image = requireImage(image.transformed(QTransform().rotate(90)));
    }
}

}  // namespace

const FormatReading kQtPluginReading = readByQtPlugin({});

const FormatReading* readingOf(const QByteArray& format) {
    const PictureFormat* known = formatNamed(viewOf(format));
    return known ? known->reading : nullptr;
}

QString tooLargeMessage(QSize size) {
    return QString::fromStdString(hamconv::tooLargeMessage(size.width(), size.height()));
}

void refuseIfCostly(const QByteArray& format, QSize size) {
    const PictureFormat* known = formatNamed(viewOf(format));
    const qint64 maxPixels = known ? known->cost.maxPixels : 0;
    if (maxPixels > 0 && qint64{size.width()} * size.height() > maxPixels) {
        throw ConversionError(QStringLiteral("Picture too large to decode: %1 x %2 pixels, %3 megapixels at most")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(static_cast<double>(maxPixels) / 1e6, 0, 'f', 1));
    }
}

QImage imageOf(std::vector<std::uint32_t>&& decoded, int width, int height, QImage::Format format) {
    auto* pixels = new std::vector<std::uint32_t>(std::move(decoded));
    return QImage(
        reinterpret_cast<uchar*>(pixels->data()), width, height, width * 4, format,
        [](void* owned) { delete static_cast<std::vector<std::uint32_t>*>(owned); }, pixels);
}

QImage imageOfShown(const ham::Frame& shown, std::span<const std::uint8_t> alpha) {
    const std::span<const ham::ColourValue> colours = shown.pixels();
    std::vector<std::uint32_t> pixels(colours.size());
    for (std::size_t p = 0; p < colours.size(); ++p) {
        const ham::ColourValue c = colours[p];
        pixels[p] = qRgba(ham::redOf(c), ham::greenOf(c), ham::blueOf(c), alpha.empty() ? 255 : alpha[p]);
    }
    return imageOf(std::move(pixels), shown.width(), shown.height(),
                   alpha.empty() ? QImage::Format_RGB32 : QImage::Format_ARGB32);
}

QImage readWithQtPlugin(QImageReader& reader, const Picture::BeforeDecoding& beforeDecoding) {
    const DecoderMessages messages;
    const QByteArray format = reader.format();
    const FormatReading* known = readingOf(format);
    const FormatReading& steps = known ? *known : kQtPluginReading;
    const auto fromFile = [&reader](auto step) { return withAllBytes(*reader.device(), kMaxPeekedBytes, step); };
    // What the decoders hold besides the picture, and the work of many scans,
    // rows or strips, are checked from the headers before any of it is spent.
    HeaderCheck check;
    if (steps.checkHeader) {
        check = fromFile(steps.checkHeader);
        if (check.wholeCanvas && check.refusal.empty() && check.width * check.height > kMaxPixels) {
            check.refusal = hamconv::tooLargeMessage(check.width, check.height);
        }
    }
    if (!check.refusal.empty()) {
        throw ConversionError(QString::fromStdString(check.refusal));
    }
    // Photos stand as their orientation says, as every viewer shows them. Qt
    // would turn them as it reads them, but drops the colour space of a picture
    // it turns by a quarter: the colours are converted first, the picture turned after.
    reader.setAutoTransform(false);
    QImageIOHandler::Transformations transformation = reader.transformation();
    if (steps.orientation) {
        transformation = transformationOf(fromFile(steps.orientation));
    }
    const StatedColour colour = steps.colour ? fromFile(steps.colour) : StatedColour{};
    QImage entry = steps.chooseEntry ? steps.chooseEntry(reader, check.entries) : QImage();
    const QSize declared = reader.size();
    const bool declaredTooLarge = tooLarge(reader);
    // A format that decodes at a reduced size (a large JPEG) may be larger
    // than the limit: what is decoded is not. The decoder works on the stored
    // pixels, which a quarter-turned photo holds with its sides swapped.
    QSize decoded = declared;
    if (const std::optional<QSize> reduced =
            steps.reducedSize ? steps.reducedSize(reader, declared, swapsSides(transformation)) : std::nullopt) {
        decoded = *reduced;
    } else if (declaredTooLarge) {
        throw ConversionError(tooLargeMessage(declared));
    }
    if (declared.isValid()) {
        refuseIfCostly(format, declared);
    }
    // The decoded picture, a copy of it at 4 bytes a pixel while it is scaled, and the file.
    const qint64 estimate = qint64{decoded.width()} * decoded.height() * (bytesPerPixel(reader) + 4) +
                            check.decoderBytes + reader.device()->size() + kConversionOverheadBytes;
    if (beforeDecoding && declared.isValid()) {
        beforeDecoding(declared, estimate);
    }
    std::optional<QImage> instead = steps.decodeInstead ? steps.decodeInstead(reader, declared) : std::nullopt;
    QImage image = !entry.isNull() ? std::move(entry) : instead ? std::move(*instead) : reader.read();
    if (image.isNull()) {
        // A decoder whose memory could not be had says only that it could not read the picture.
        if (messages.outOfMemory() || !addressSpaceAvailable(estimate + kThreadRoomBytes)) {
            throw notEnoughMemory();
        }
        throw ConversionError(declaredTooLarge ? tooLargeMessage(declared) : messages.joinedTo(reader.errorString()));
    }
    // Nothing is peeked from other devices: what cannot be seen whole is not judged.
    if (messages.jpegDataCutShort() ||
        (steps.cutShort && withAllBytes(*reader.device(), 0, steps.cutShort))) {
        throw ConversionError(QStringLiteral("Damaged picture: the data is cut short"));
    }
    if (colour.coded && isHdr(*colour.coded)) {
        mapHdrToSRgb(image, *colour.coded);
    } else if (colour.coded) {
        image.setColorSpace(colourSpaceOf(*colour.coded));
    } else if (colour.sRgb) {
        image.setColorSpace(QColorSpace::SRgb);
    }
    convertToSRgb(image);
    applyTransformation(image, transformation);
    return image;
}

Picture::Decoded decodeWithQtPlugin(const DecodingRequest& request) {
    return {readWithQtPlugin(request.reader, request.beforeDecoding), false, {}};
}

bool qtPluginTakes(const DecodingRequest& request) { return request.reader.canRead(); }

QString qtPluginFailure(const DecodingRequest& request) { return request.reader.errorString(); }

void LibraryDecoding::checkSize(QSize size, qint64 decoderBytes) {
    const qint64 pixels = qint64{size.width()} * size.height();
    if (pixels > kMaxPixels) {
        throw ConversionError(tooLargeMessage(size));
    }
    refuseIfCostly(request_.format, size);
    // The decoded picture at up to 16 bits a channel, a copy of it while it is scaled, and the file.
    estimate_ = pixels * (8 + 4) + decoderBytes + request_.file.size() + kConversionOverheadBytes;
    if (request_.beforeDecoding && pixels > 0) {
        request_.beforeDecoding(size, estimate_);
    }
}

QImage LibraryDecoding::orRefuse(const std::function<QImage()>& decode) {
    try {
        return decode();
    } catch (const ConversionError& e) {
        // Whatever they have freed since, at their peak the libraries hold about as much again as the
        // estimate (dav1d's frames, libheif's conversions): a 24-megapixel AVIF at 12 bits took 750 MB
        // where the estimate says 390, and failed as "Decoder plugin generated an error" in between.
        if (estimate_ > 0 && e.message() != notEnoughMemoryMessage() &&
            !addressSpaceAvailable(2 * estimate_ + kThreadRoomBytes)) {
            throw notEnoughMemory();
        }
        throw;
    }
}

QImage readWithLibrary(const DecodingRequest& request,
                       const std::function<QImage(FileBytes file, LibraryDecoding& decoding)>& decode) {
    LibraryDecoding decoding(request);
    QImage image = withAllBytes(request.file, kMaxPeekedBytes, [&](FileBytes bytes) { return decode(bytes, decoding); });
    convertToSRgb(image);
    return image;
}

}  // namespace hamconv
