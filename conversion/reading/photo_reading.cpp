#include "conversion/reading/photo_reading.h"

#include "conversion/conversion_error.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/memory.h"
#include "conversion/reading/formats/heif.h"
#include "conversion/reading/formats/icon.h"
#include "conversion/reading/formats/jxl.h"
#include "conversion/reading/formats/tga_decoder.h"

#include <QColorSpace>
#include <QImageReader>

#include <string_view>

namespace hamconv {

void convertToSRgb(QImage& image) {
    const QColorSpace space = image.colorSpace();
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb)) {
        return;
    }
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        break;
    case QImage::Format_Grayscale16:
        image = requireImage(std::move(image).convertToFormat(QImage::Format_RGBX64));
        break;
    default:
        // Grey and colour-table pixels become colours before their colours change.
        image = requireImage(std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                                     : QImage::Format_RGB32));
        break;
    }
    // Converted in place, where the pixels cannot be had the image comes out null.
    image.convertToColorSpace(QColorSpace::SRgb);
    if (image.isNull()) {
        throw notEnoughMemory();
    }
}

namespace {

// Formats told by their first bytes that Qt's plugins do not know, and what they are called.
struct Signature {
    const char* format;
    const char* name;
    std::string_view bytes;
};
constexpr Signature kSignatures[] = {
    {"jp2", "JPEG 2000", {"\0\0\0\x0CjP  \r\n\x87\n", 12}},
    {"j2k", "JPEG 2000", {"\xFF\x4F\xFF\x51", 4}},
    {"psd", "PSD", {"8BPS", 4}},
    {"exr", "OpenEXR", {"\x76\x2F\x31\x01", 4}},
    {"qoi", "QOI", {"qoif", 4}},
};

}  // namespace

QByteArray ownContentFormat(QIODevice& device) {
    const QByteArray start = device.peek(64);
    if (QByteArray heif = heifFormat(bytesOf(start)); !heif.isEmpty()) {
        return heif;
    }
    if (isJxl(bytesOf(start))) {
        return QByteArrayLiteral("jxl");
    }
    if (ham::isIffPicture(bytesOf(start))) {
        return QByteArrayLiteral("iff");
    }
    for (const Signature& signature : kSignatures) {
        if (start.startsWith(QByteArray::fromRawData(signature.bytes.data(), qsizetype(signature.bytes.size())))) {
            return signature.format;
        }
    }
    return {};
}

QByteArray contentFormat(QIODevice& device) {
    if (!device.seek(0)) {
        return {};
    }
    // TGA has no signature; its footer, where a file has one, is sure enough.
    if (withAllBytes(device, 0, recognisedAsTga)) {
        return "tga";
    }
    // A HAM file's header and length together are sure enough; any byte is a code.
    if (withAllBytes(device, 0, ham::isHamFile)) {
        return "ham";
    }
    QByteArray format = ownContentFormat(device);
    if (format.isEmpty()) {
        format = QImageReader::imageFormat(&device);
    }
    // Qt takes any file that starts 00 00 01 00 or 00 00 02 00 for an icon, as a
    // TGA of true colour without a colour map starts; one holding no entry is none.
    if ((format == "ico" || format == "cur") && withAllBytes(device, 4096, checkIcon).entries == 0) {
        format.clear();
    }
    device.seek(0);
    return format;
}

QString holdsNote(const QByteArray& format) {
    QString name = QString::fromLatin1(format.toUpper());
    for (const Signature& signature : kSignatures) {
        if (format == signature.format) {
            name = QLatin1String(signature.name);
        }
    }
    if (format == "jxl") {
        name = QStringLiteral("JPEG XL");
    }
    const bool vowel = QStringLiteral("AEIOU").contains(name.front());
    return QStringLiteral("the file holds %1 %2 picture").arg(vowel ? QStringLiteral("an") : QStringLiteral("a"), name);
}

}  // namespace hamconv
