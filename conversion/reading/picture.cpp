#include "conversion/reading/picture.h"

#include "conversion/encoding/ham_file.h"
#include "conversion/memory.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/decoder_messages.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/input_file.h"
#include "conversion/reading/photo_reading.h"
#include "conversion/reading/picture_formats.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace hamconv {
namespace {

// The format the tool reads by that name (or extension), or nullptr.
const PictureFormat* knownFormat(const QByteArray& format) { return formatNamed(viewOf(format)); }

// Formats read by a library of their own rather than by a Qt plugin.
bool isLibraryFormat(const QByteArray& format) {
    const PictureFormat* known = knownFormat(format);
    return known && (known->decoder == PictureDecoder::Libheif || known->decoder == PictureDecoder::Libjxl);
}

// Whether two formats are read by the same decoder: libheif reads both HEIF and AVIF.
bool sameDecoder(const QByteArray& a, const QByteArray& b) {
    const PictureFormat* one = knownFormat(a);
    const PictureFormat* other = knownFormat(b);
    return a == b || (one && other && one->decoder == PictureDecoder::Libheif && other->decoder == one->decoder);
}

QByteArray formatForExtension(const QString& extension) {
    const PictureFormat* format = hamconv::formatForExtension(viewOf(extension.toLatin1()));
    return format ? QByteArray(format->name.data(), static_cast<qsizetype>(format->name.size())) : QByteArray();
}

// A format recognised from content counts only if it is one the tool accepts.
bool isAcceptedFormat(const QByteArray& format) { return knownFormat(format) != nullptr; }

// The centred part of a picture that has the frame's proportions as shown: what a crop keeps.
// Both are weighed as shown, each side by the shape of its own pixels.
QRect cropped(QSize size, ham::PixelAspect pictureAspect, const FrameShape& shape) {
    const qint64 width = qint64{size.width()} * pictureAspect.x;
    const qint64 height = qint64{size.height()} * pictureAspect.y;
    const qint64 shownWidth = qint64{shape.size.width} * shape.pixelAspect.x;
    const qint64 shownHeight = qint64{shape.size.height} * shape.pixelAspect.y;
    if (width * shownHeight > height * shownWidth) {
        const qint64 across = shownHeight * pictureAspect.x;
        const int kept = static_cast<int>(std::clamp<qint64>((2 * height * shownWidth + across) / (2 * across), 1, size.width()));
        return {(size.width() - kept) / 2, 0, kept, size.height()};
    }
    const qint64 down = shownWidth * pictureAspect.y;
    const int kept = static_cast<int>(std::clamp<qint64>((2 * width * shownHeight + down) / (2 * down), 1, size.height()));
    return {0, (size.height() - kept) / 2, size.width(), kept};
}

// Where the whole picture goes in the frame with its proportions kept as shown, centred.
QRect padded(QSize size, ham::PixelAspect pictureAspect, const FrameShape& shape) {
    const qint64 width = qint64{size.width()} * pictureAspect.x;
    const qint64 height = qint64{size.height()} * pictureAspect.y;
    const int frameWidth = shape.size.width, frameHeight = shape.size.height;
    const qint64 ax = shape.pixelAspect.x, ay = shape.pixelAspect.y;
    if (width * frameHeight * ay > height * frameWidth * ax) {
        const int placed =
            static_cast<int>(std::max<qint64>(1, (2 * height * frameWidth * ax + width * ay) / (2 * width * ay)));
        return {0, (frameHeight - placed) / 2, frameWidth, placed};
    }
    const int placed =
        static_cast<int>(std::max<qint64>(1, (2 * width * frameHeight * ay + height * ax) / (2 * height * ax)));
    return {(frameWidth - placed) / 2, 0, placed, frameHeight};
}

// A part of a 32-bit image, sharing its pixels rather than copying them.
QImage partOf(const QImage& image, QRect part) {
    if (part == image.rect()) {
        return image;
    }
    return QImage(image.constBits() + part.y() * image.bytesPerLine() + part.x() * 4, part.width(), part.height(),
                  image.bytesPerLine(), image.format());
}

// Qt's smooth scaling weighs, for each pixel it makes, every source pixel under
// it: a picture that shrinks one way and grows the other costs the frame's
// length one way times the picture's length the other, 1120 x 1000000 for a
// picture of 1000000 x 64. Past this much, such a picture is first shrunk
// alone, then grown. Shrinking keeps the rows (or columns) apart, so a picture
// that Qt would first convert to 32 bits is shrunk in bands of them, each
// converted on its own, rather than converted whole.
constexpr qint64 kMaxOnePassScalingWork = qint64{64} * 1024 * 1024;
constexpr qint64 kBandPixels = 1024 * 1024;

// A large picture shrunk many times over is first averaged over whole blocks
// of pixels, in one pass over its own pixels, down to at least twice the size
// asked: Qt's smooth scaling, an average over each new pixel's area too, would
// first copy a picture of 3-byte or RGBA pixels whole to 32 bits, and costs
// more a pixel. What is shown differs from one smooth scaling by the rounding
// of the averaged blocks. Only for pictures of 8 bits a channel with no
// alpha or with premultiplied alpha; others come back null.
constexpr qint64 kBlockAveragedPixels = 4 * 1024 * 1024;

QImage blockAveraged(const QImage& image, QSize size) {
    const int fx = std::max(1, image.width() / (2 * size.width()));
    const int fy = std::max(1, image.height() / (2 * size.height()));
    const QImage::Format format = image.format();
    int stride = 0;  // bytes a pixel
    int red = 0, green = 1, blue = 2, alpha = -1;
    switch (format) {
    case QImage::Format_RGB888: stride = 3; break;
    case QImage::Format_RGBX8888: stride = 4; break;
    case QImage::Format_RGB32: stride = 4, red = 2, blue = 0; break;
    case QImage::Format_ARGB32_Premultiplied: stride = 4, red = 2, blue = 0, alpha = 3; break;
    default: break;
    }
    if (fx * fy < 2 || qint64{image.width()} * image.height() < kBlockAveragedPixels) {
        return {};
    }
    // Other formats are read a band of rows at a time, each converted on its own.
    const bool converted = stride == 0;
    const QImage::Format bandFormat = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32;
    if (converted) {
        stride = 4, red = 2, green = 1, blue = 0, alpha = image.hasAlphaChannel() ? 3 : -1;
    }
    const int width = image.width() / fx;
    const int height = image.height() / fy;
    QImage reduced = requireImage(QImage(width, height, alpha >= 0 ? QImage::Format_ARGB32_Premultiplied
                                                                   : QImage::Format_RGB32));
    const std::uint32_t count = static_cast<std::uint32_t>(fx * fy);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        QImage band;
        if (converted) {
            band = QImage(image.constScanLine(y * fy), image.width(), fy, image.bytesPerLine(), format);
            band.setColorTable(image.colorTable());
            band = requireImage(band.convertToFormat(bandFormat));
        }
        for (int row = 0; row < fy; ++row) {
            const uchar* in = converted ? band.constScanLine(row) : image.constScanLine(y * fy + row);
            for (int x = 0; x < width; ++x) {
                std::uint32_t* sum = &sums[static_cast<std::size_t>(x) * 4];
                for (int i = 0; i < fx; ++i, in += stride) {
                    sum[0] += in[red];
                    sum[1] += in[green];
                    sum[2] += in[blue];
                    sum[3] += alpha >= 0 ? in[alpha] : 255u;
                }
            }
        }
        auto* out = reinterpret_cast<QRgb*>(reduced.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t* sum = &sums[static_cast<std::size_t>(x) * 4];
            const auto mean = [&](int c) { return static_cast<int>((sum[c] + count / 2) / count); };
            out[x] = qRgba(mean(0), mean(1), mean(2), mean(3));
        }
    }
    return reduced;
}

QImage smoothlyScaled(const QImage& image, QSize size) {
    const auto scaled = [](const QImage& from, QSize to) {
        return requireImage(from.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    };
    if (const QImage reduced = blockAveraged(image, size); !reduced.isNull()) {
        return scaled(reduced, size);
    }
    const bool shrinksAcross = image.width() > size.width() && image.height() < size.height() &&
                               qint64{image.width()} * size.height() > kMaxOnePassScalingWork;
    const bool shrinksDown = image.height() > size.height() && image.width() < size.width() &&
                             qint64{image.height()} * size.width() > kMaxOnePassScalingWork;
    if (!shrinksAcross && !shrinksDown) {
        return scaled(image, size);
    }
    const QSize shrunk = shrinksAcross ? QSize(size.width(), image.height()) : QSize(image.width(), size.height());
    const int length = shrinksAcross ? image.width() : image.height();
    const int across = shrinksAcross ? image.height() : image.width();
    const QImage::Format format = image.format();
    const bool scaledAsItIs = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ||
                              format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64_Premultiplied;
    const int band = scaledAsItIs ? across : static_cast<int>(std::clamp<qint64>(kBandPixels / length, 1, across));
    QImage reduced;
    for (int start = 0; start < across; start += band) {
        const int count = std::min(band, across - start);
        const QRect from = shrinksAcross ? QRect(0, start, length, count) : QRect(start, 0, count, length);
        const QImage part = scaled(from == image.rect() ? image : requireImage(image.copy(from)),
                                   shrinksAcross ? QSize(shrunk.width(), count) : QSize(count, shrunk.height()));
        if (reduced.isNull()) {
            reduced = requireImage(QImage(shrunk, part.format()));
        }
        const int pixelBytes = part.depth() / 8;  // 4, or 8 for a picture at 16 bits a channel
        for (int y = 0; y < part.height(); ++y) {
            const int row = shrinksAcross ? start + y : y;
            const int column = shrinksAcross ? 0 : start;
            std::memcpy(reduced.scanLine(row) + column * pixelBytes, part.constScanLine(y),
                        static_cast<std::size_t>(part.width()) * pixelBytes);
        }
    }
    return scaled(reduced, size);
}

// Takes the picture by value: converted in place, a large picture is not copied.
QImage scaledForView(QImage picture, ham::PixelAspect pictureAspect, Fit fit, const FrameShape& shape) {
    const QSize frame(shape.size.width, shape.size.height);
    const QRect part = fit == Fit::Crop ? cropped(picture.size(), pictureAspect, shape) : picture.rect();
    const QRect place = fit == Fit::Pad ? padded(picture.size(), pictureAspect, shape) : QRect(QPoint(0, 0), frame);
    const auto toPlace = [&](const QImage& image) {
        const QImage shared = partOf(image, part);
        // Not scaled, it would still share the picture's pixels, which go with the picture.
        return shared.size() == place.size()
                   ? requireImage(shared.copy())
                   : smoothlyScaled(shared, place.size());
    };
    QImage view;
    if (!picture.hasAlphaChannel()) {
        if (part != picture.rect()) {
            picture = requireImage(std::move(picture).convertToFormat(QImage::Format_RGB32));  // a part is cut from 32-bit pixels
        }
        view = requireImage(toPlace(picture).convertToFormat(QImage::Format_RGB32));
    } else {
        // Premultiplying first lets the smoothing weigh transparent pixels correctly.
        picture = requireImage(std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        view = toPlace(picture);
        // A premultiplied pixel made opaque is that pixel composed over black.
        for (int y = 0; y < view.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(view.scanLine(y));
            for (int x = 0; x < view.width(); ++x) {
                line[x] |= 0xFF000000u;
            }
        }
        view.reinterpretAsFormat(QImage::Format_RGB32);
    }
    if (view.size() == frame) {
        return view;
    }
    QImage framed = requireImage(QImage(frame, QImage::Format_RGB32));
    framed.fill(QColor(Qt::black));
    for (int y = 0; y < view.height(); ++y) {
        std::memcpy(framed.scanLine(place.y() + y) + place.x() * 4, view.constScanLine(y),
                    static_cast<std::size_t>(view.width()) * 4);
    }
    return framed;
}

// No picture within the limits needs a larger file: its pixels stored raw at
// 16 bits a channel, and room for its profiles and metadata.
constexpr qint64 kMaxPictureFileBytes = qint64{2 * kMaxDecodedMegabytes + 64} * 1024 * 1024;

ham::ColourValue colourValueOf(QRgb pixel) {
    return ham::colourValue(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// The reading of a format the tool reads; the loader asks only for those.
const FormatReading& readingFor(const QByteArray& format) { return *readingOf(format); }

Picture::Decoded decodeAs(const QByteArray& format, QBuffer& file, QImageReader& reader,
                          const Picture::BeforeDecoding& beforeDecoding) {
    return readingFor(format).decode({file, format, reader, beforeDecoding});
}

// For a file that its extension's decoder cannot read: a picture saved under
// another format's extension is read as the format it holds. Otherwise the
// extension's decoder reads it all the same, for its message; where Qt can
// tell what the file holds, the message says so in place of the decoder's
// reason, which would only say that this is not its format.
Picture::Decoded readByContent(const DecodingRequest& named) {
    const QByteArray held = contentFormat(named.file);
    const FormatReading& reading = readingFor(named.format);
    if (sameDecoder(held, named.format) || held.isEmpty()) {
        return reading.decode(named);
    }
    if (isAcceptedFormat(held)) {
        QImageReader heldReader(&named.file, held);
        heldReader.setAutoDetectImageFormat(false);
        return decodeAs(held, named.file, heldReader, named.beforeDecoding);
    }
    try {
        return reading.decode(named);
    } catch (const ConversionError& e) {
        const QString message = reading.failureWithoutReason ? reading.failureWithoutReason(named) : e.message();
        throw ConversionError(QStringLiteral("%1 (%2)").arg(message, holdsNote(held)));
    }
}

}  // namespace

Picture Picture::load(const QString& path, Fit fit, const BeforeDecoding& beforeDecoding, const FrameShape& shape) {
    return Picture(decode(path, beforeDecoding), fit, shape);
}

namespace {

// As much of a file as tells its format.
constexpr qint64 kSniffedBytes = 4096;
constexpr qint64 kTgaFooterBytes = 26;

// Whether a format's files all start with these bytes; formats with no
// signature (TGA, XPM) start as anything.
bool startsAs(const QByteArray& format, const QByteArray& start) {
    const PictureFormat* known = knownFormat(format);
    return !known || !known->startsAs || known->startsAs(bytesOf(start));
}

// A file named as a format with a signature that it does not start with, and
// that holds no other format either.
bool isNotWhatItsNameSays(const QByteArray& format, const FileStart& start) {
    if (start.size <= start.bytes.size() || startsAs(format, start.bytes)) {
        return false;
    }
    QByteArray sniffed = start.bytes;
    QBuffer buffer(&sniffed);
    buffer.open(QIODevice::ReadOnly);
    const bool endsAsTga = start.tail.endsWith(QByteArrayLiteral("TRUEVISION-XFILE.\0"));
    const bool holdsHamFile =
        start.size == static_cast<qint64>(ham::kFileSize) && ham::startsAsHamFile(bytesOf(start.bytes));
    return !endsAsTga && !holdsHamFile && ownContentFormat(buffer).isEmpty() &&
           QImageReader::imageFormat(&buffer).isEmpty();
}

Picture::Decoded decodeFile(const QString& path, const Picture::BeforeDecoding& beforeDecoding) {
    // Qt's limit is one for the whole process, whatever the picture: the most a picture at
    // 16 bits a channel may take. Set before any reader looks at a file, as some (an animated
    // WebP's canvas) allocate while they read its header. Each picture's own is checked after.
    QImageReader::setAllocationLimit(2 * kMaxDecodedMegabytes);
    const QString extension = QFileInfo(path).suffix();
    QByteArray format;
    if (!extension.isEmpty()) {
        format = formatForExtension(extension);
        if (format.isEmpty()) {
            throw ConversionError(QStringLiteral("Unknown picture extension"));
        }
    }

    // Read once and whole: the decoders then see bytes that cannot change or vanish under them.
    // A file that is not what its name says, and holds nothing else that is read, is
    // judged by its first bytes alone: its decoder refuses those as it would the whole.
    QFile input;
    const FileStart start = readFileStart(input, path, kMaxPictureFileBytes, QStringLiteral("Picture file too large"),
                                          kSniffedBytes, kTgaFooterBytes);
    QByteArray bytes = !format.isEmpty() && isNotWhatItsNameSays(format, start) ? start.bytes : readRest(input, start);
    input.close();
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);

    const DecoderMessages quiet;  // what the decoders say about the file is ours to report
    // Formats that Qt's plugins do not know are told by their first bytes, before
    // the extension's decoder is asked: it may take them for its own, or fail
    // without saying what the file holds.
    const QByteArray ownFormat = ownContentFormat(file);
    QImageReader reader(&file, format);
    if (format.isEmpty()) {
        format = contentFormat(file);
        if (!isAcceptedFormat(format)) {
            throw ConversionError(ownFormat.isEmpty()
                                      ? QStringLiteral("Unknown picture format")
                                      : QStringLiteral("Unknown picture format (%1)").arg(holdsNote(ownFormat)));
        }
    } else {
        reader.setAutoDetectImageFormat(false);
    }
    const DecodingRequest named{file, format, reader, beforeDecoding};
    if (isLibraryFormat(format) || (!ownFormat.isEmpty() && !sameDecoder(ownFormat, format))) {
        if (sameDecoder(ownFormat, format)) {
            return decodeAs(ownFormat, file, reader, beforeDecoding);
        }
        if (isAcceptedFormat(ownFormat) || isLibraryFormat(format)) {
            return readByContent(named);
        }
        throw ConversionError(QStringLiteral("Unknown picture format (%1)").arg(holdsNote(ownFormat)));
    }
    const FormatReading& reading = readingFor(format);
    if (!extension.isEmpty() && reading.takes && !reading.takes(named)) {
        return readByContent(named);
    }
    return reading.decode(named);
}

}  // namespace

Picture::Decoded Picture::decode(const QString& path, const BeforeDecoding& beforeDecoding) {
    // No decoder is handed a picture whose memory is not there: some cannot fail cleanly.
    const BeforeDecoding checked = [&beforeDecoding](QSize size, std::int64_t bytes) {
        if (beforeDecoding) {
            beforeDecoding(size, bytes);
        }
        requireAddressSpace(bytes);
    };
    return withinMemory([&] { return decodeFile(path, checked); });
}

Picture::Picture(Decoded decoded, Fit fit, const FrameShape& shape) : bitmap_(decoded.bitmap), size_(shape.size) {
    const DecoderMessages quiet;  // Qt's own words on a failure are not for stderr: the failure is reported
    withinMemory([&] {
        if (bitmap_) {
            // Only the top-left corner is converted, read as stored: a bitmap's colour
            // channels are not weighed by its alpha.
            const QRect corner = QRect(0, 0, size_.width, size_.height).intersected(decoded.image.rect());
            source_ = requireImage(requireImage(decoded.image.copy(corner)).convertToFormat(QImage::Format_ARGB32));
        }
        view_ = scaledForView(std::move(decoded.image), decoded.pixelAspect, fit, shape);
    });
}

ham::Frame Picture::frame() const {
    ham::Frame frame(size_, ham::kOutsidePicture);
    const QImage& pixels = bitmap_ ? source_ : view_;
    const int width = std::min(pixels.width(), size_.width);
    const int height = std::min(pixels.height(), size_.height);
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
