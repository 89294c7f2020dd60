#include "conversion/reading/formats/bmp.h"

#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/bmp_decoder.h"
#include "conversion/reading/photo_reading.h"

#include <QColorSpace>

#include <cstdlib>

namespace hamconv {
namespace {

// BMP files are read by our own decoder, which gets every kind of them right.
QImage readBitmap(const QByteArray& file, const Picture::BeforeDecoding& beforeDecoding) {
    // No acceptable BMP needs more than its largest picture's pixels and headers.
    constexpr qint64 kMaxBitmapFileBytes = kMaxBmpPixels * 4 + 64 * 1024;
    const HeaderCheck header = checkBmp(bytesOf(file));
    const qint64 pixels = header.width * header.height;
    if (pixels > 0 && pixels <= kMaxBmpPixels) {
        refuseIfCostly("bmp", QSize(static_cast<int>(header.width), static_cast<int>(header.height)));
    }
    if (beforeDecoding && pixels > 0 && pixels <= kMaxBmpPixels) {
        // The file, the decoded pixels and a converted copy of them.
        beforeDecoding(QSize(static_cast<int>(header.width), static_cast<int>(header.height)),
                       std::min<qint64>(file.size(), kMaxBitmapFileBytes) + 2 * pixels * 4 + kConversionOverheadBytes);
    }
    try {
        BmpPicture bitmap =
            decodeBmp(bytesOf(file).first(static_cast<std::size_t>(std::min<qint64>(file.size(), kMaxBitmapFileBytes))));
        if (bitmap.embeddedFormat) {
            QByteArray embedded = unownedByteArray(bitmap.embedded);
            QBuffer buffer(&embedded);
            QImageReader reader(&buffer, bitmap.embeddedFormat);
            reader.setAutoDetectImageFormat(false);
            return readWithQtPlugin(reader);
        }
        QImage image = imageOf(std::move(bitmap.pixels), bitmap.width, bitmap.height,
                               bitmap.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // Pixels stored in another colour space are brought to sRGB, as the file asks.
        const QColorSpace profile =
            bitmap.iccProfile.empty()
                ? QColorSpace()
                : QColorSpace::fromIccProfile(unownedByteArray(bitmap.iccProfile));
        if (profile.isValid() && profile != QColorSpace(QColorSpace::SRgb)) {
            image.setColorSpace(profile);
            convertToSRgb(image);
        }
        return image;
    } catch (const BmpError& e) {
        throw ConversionError(QString::fromUtf8(e.what()));
    }
}

Picture::Decoded decode(const DecodingRequest& request) {
    return {readBitmap(request.file.data(), request.beforeDecoding), true, {}};
}

bool takes(const DecodingRequest& request) {
    request.file.seek(0);
    return request.file.peek(2).startsWith("BM");
}

}  // namespace

const FormatReading kBmpReading{.decode = decode, .takes = takes};

bool startsAsBmp(std::span<const std::uint8_t> start) { return start.size() >= 2 && start[0] == 'B' && start[1] == 'M'; }

HeaderCheck checkBmp(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') {
        return check;
    }
    const auto u16 = [&](std::size_t at) { return std::uint32_t{file[at + 1]} << 8 | file[at]; };
    const auto i32 = [&](std::size_t at) { return static_cast<std::int32_t>(u16(at + 2) << 16 | u16(at)); };
    if (i32(14) == 12) {
        check.width = u16(18);
        check.height = u16(20);
    } else {
        check.width = std::abs(std::int64_t{i32(18)});
        check.height = std::abs(std::int64_t{i32(22)});
    }
    return check;
}

}  // namespace hamconv
