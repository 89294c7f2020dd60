#include "conversion/run/shown_picture.h"

#include "conversion/conversion_error.h"
#include "conversion/memory.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/input_file.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace hamconv {

namespace {

ShownFile readIlbmFile(QFile& input, const QString& path) {
    // Read one byte more than the largest picture read, so that a larger file shows as such;
    // no more than the file holds, as Qt reserves all that is asked for.
    const QByteArray bytes = input.read(std::min(input.size(), static_cast<qint64>(ham::kMaxIlbmFileBytes) + 1));
    ham::IlbmReading read = ham::readIlbm(bytesOf(bytes));
    if (!read.picture) {
        throw ConversionError(QStringLiteral("\"%1\" cannot be shown as an ILBM picture: %2")
                                  .arg(path, QString::fromStdString(read.problem)));
    }
    return {std::move(read.picture->shown), read.picture->pixelAspect};
}

}  // namespace

ShownFile readShownFile(const QString& path) {
    QFile input;
    openRegularFile(input, path);
    const QByteArray start = input.peek(4);
    if (ham::isIffForm(bytesOf(start))) {
        return readIlbmFile(input, path);
    }
    if (start == "LIST" || start == "CAT ") {
        // An IFF file of several parts, not a HAM file of that length.
        throw ConversionError(QStringLiteral("\"%1\" cannot be shown as an ILBM picture: pictures inside "
                                             "a LIST or CAT are not read").arg(path));
    }
    // Read one byte more than a HAM file holds, so that a longer file shows as such.
    const QByteArray bytes = input.read(static_cast<qint64>(ham::kFileSize) + 1);
    auto decoded = ham::decodeHamFile(bytesOf(bytes));
    if (!decoded) {
        throw ConversionError(
            QStringLiteral("\"%1\" is not a HAM file: a HAM file is exactly %2 bytes long, this one is %3")
                .arg(path)
                .arg(ham::kFileSize)
                .arg(bytes.size() > static_cast<qsizetype>(ham::kFileSize) ? QStringLiteral("longer")
                                                                            : QString::number(bytes.size())));
    }
    return {std::move(*decoded), {}};
}

QImage imageOf(const ham::Frame& frame) {
    QImage image = requireImage(QImage(frame.width(), frame.height(), QImage::Format_RGB32));
    for (int y = 0; y < frame.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            const ham::ColourValue c = frame.at(x, y);
            line[x] = qRgb(ham::redOf(c), ham::greenOf(c), ham::blueOf(c));
        }
    }
    return image;
}

ham::PictureMeasures measuresWithinMemory(const ham::Frame& source, const ham::Frame& shown,
                                          std::vector<float>* butteraugliMap) {
    requireAddressSpace(ham::perceptualMeasuresBytes(source.size()));
    return withinMemory([&] { return ham::measuresBetween(source, shown, butteraugliMap); });
}

QString measuresText(const ham::PictureMeasures& measures) {
    QString text = QString::asprintf("%.2f dB, %.2f dB at a distance, mean CIEDE2000 %.2f", measures.psnr,
                                     measures.psnrAtDistance, measures.meanCiede2000);
    if (measures.ssimulacra2 && measures.butteraugli) {
        text += QString::asprintf(", SSIMULACRA2 %.2f, butteraugli %.2f", *measures.ssimulacra2, *measures.butteraugli);
    } else {
        text += QStringLiteral(", SSIMULACRA2 and butteraugli not measured above a megapixel");
    }
    return text;
}

}  // namespace hamconv
