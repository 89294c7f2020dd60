#include "conversion/reading/formats/tga.h"

#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/tga_decoder.h"

namespace hamconv {
namespace {

QImage readTarga(const QByteArray& file, const Picture::BeforeDecoding& beforeDecoding) {
    try {
        const TgaSize size = readTgaSize(bytesOf(file), kMaxPixels);
        if (beforeDecoding) {
            // The file, the decoded pixels and a converted copy of them.
            const qint64 pixels = qint64{size.width} * size.height;
            beforeDecoding(QSize(size.width, size.height), file.size() + 2 * pixels * 4 + kConversionOverheadBytes);
        }
        TgaPicture tga = decodeTga(bytesOf(file), kMaxPixels);
        const QImage::Format format = tga.alpha == TgaPicture::Alpha::None       ? QImage::Format_RGB32
                                      : tga.alpha == TgaPicture::Alpha::Straight ? QImage::Format_ARGB32
                                                                                 : QImage::Format_ARGB32_Premultiplied;
        return imageOf(std::move(tga.pixels), tga.width, tga.height, format);
    } catch (const TgaError& e) {
        throw ConversionError(QString::fromUtf8(e.what()));
    }
}

Picture::Decoded decode(const DecodingRequest& request) { return {readTarga(request.file.data(), request.beforeDecoding), false, {}}; }

bool takes(const DecodingRequest& request) { return startsAsTga(bytesOf(request.file.data())); }

}  // namespace

const FormatReading kTgaReading{.decode = decode, .takes = takes};

}  // namespace hamconv
