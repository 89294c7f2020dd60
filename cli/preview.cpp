#include "cli/preview.h"

#include "conversion/reading/byte_views.h"
#include "conversion/conversion_error.h"
#include "conversion/run/conversion_run.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/reading/input_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <span>
#include <utility>

namespace hamconv::cli {

ham::Frame readShownFrame(const QString& hamPath) {
    QFile input;
    openRegularFile(input, hamPath);
    // Read one byte more than a HAM file holds, so that a longer file shows as such.
    const QByteArray bytes = input.read(static_cast<qint64>(ham::kFileSize) + 1);
    auto decoded = ham::decodeHamFile(bytesOf(bytes));
    if (!decoded) {
        throw ConversionError(
            QStringLiteral("\"%1\" is not a HAM file: a HAM file is exactly %2 bytes long, this one is %3")
                .arg(hamPath)
                .arg(ham::kFileSize)
                .arg(bytes.size() > static_cast<qsizetype>(ham::kFileSize) ? QStringLiteral("longer")
                                                                            : QString::number(bytes.size())));
    }
    return std::move(*decoded);
}

void writePreview(const QString& hamPath, const QString& outputPath) {
    const ham::Frame decoded = readShownFrame(hamPath);
    QImage shown(ham::kFrameWidth, ham::kFrameHeight, QImage::Format_RGB32);
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            const ham::ColourValue c = decoded.at(x, y);
            line[x] = qRgb(ham::redOf(c), ham::greenOf(c), ham::blueOf(c));
        }
    }

    QByteArray format = QFileInfo(outputPath).suffix().toLower().toLatin1();
    if (format.isEmpty()) {
        format = "png";
    }
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, format);
    if (!writer.write(shown)) {
        throw ConversionError::unableToWrite(outputPath, writer.errorString());
    }
    saveFile(bytesOf(encoded.data()), outputPath, hamPath);  // never over the HAM file it shows
}

}  // namespace hamconv::cli
