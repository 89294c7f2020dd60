/*
 * Decodes the picture and encodes it into a memory buffer before saveFile gets the finished bytes,
 * so a failure in either step throws with the output untouched.
 */
#include "cli/preview.h"

#include "conversion/conversion_error.h"
#include "conversion/reading/byte_views.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/shown_picture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

namespace hamconv::cli {

void writePreview(const QString& path, const QString& outputPath) {
    const QImage shown = imageOf(readShownFile(path).frame);

    // Only the part after the last dot counts, in lower case: "a.b.JPG" gives "jpg".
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
    saveFile(bytesOf(encoded.data()), outputPath, path);  // never over the file it shows
}

}  // namespace hamconv::cli
