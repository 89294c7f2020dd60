/*
 * Turns a picture into a HAM file by loading it, encoding it in memory and saving it.
 * convertPicture passes the loaded frame to writeHamFile, which calls saveFile only with a
 * complete encoding. A run stopped by beforeRow therefore returns false before the output path is
 * touched.
 */
#include "conversion/conversion_run.h"

#include "conversion/picture.h"

#include <QSaveFile>

namespace hamconv {

QString hamPathFor(const QString& picturePath) { return picturePath + QStringLiteral(".ham"); }

void saveFile(std::span<const std::uint8_t> bytes, const QString& path) {
    QSaveFile file(path);
    const auto fail = [&] {
        throw ConversionError::unableToWrite(path, file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail();
    }
    // A write cut short (a full disk, a size limit) says why only when the rest is tried.
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    // A write may take fewer bytes than asked: 60 of 100 leaves 40 for the next pass. Empty input
    // skips the loop.
    for (qint64 left = static_cast<qint64>(bytes.size()); left > 0;) {
        const qint64 written = file.write(data, left);
        // Zero counts as failure too, since without progress the loop would never end.
        if (written <= 0) {
            fail();
        }
        data += written;
        left -= written;
    }
    if (!file.commit()) {
        fail();
    }
}

bool writeHamFile(const ham::Frame& frame, const QString& outputPath, const ham::RowCallback& beforeRow,
                  ham::Encoder encoder) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (encoder == ham::Encoder::Standard) {
        bytes = ham::encodeHamFile(frame, beforeRow);
    } else if (!beforeRow || beforeRow(0)) {
        bytes = ham::encodeHamFile(frame, encoder);
    }
    // Still empty if beforeRow refused row 0 for a quality encoder.
    if (!bytes) {
        return false;
    }
    saveFile(*bytes, outputPath);
    return true;
}

bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow, ham::Encoder encoder,
                    const Picture::BeforeDecoding& beforeDecoding) {
    const Picture picture = Picture::load(picturePath, beforeDecoding);
    return writeHamFile(picture.frame(), hamPathFor(picturePath), beforeRow, encoder);
}

}  // namespace hamconv
