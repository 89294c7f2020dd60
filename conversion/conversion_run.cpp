#include "conversion/conversion_run.h"

#include "conversion/picture.h"

#include <QSaveFile>

namespace hamconv {

QString hamPathFor(const QString& picturePath) { return picturePath + QStringLiteral(".ham"); }

void saveFile(std::span<const std::uint8_t> bytes, const QString& path) {
    QSaveFile file(path);
    const auto size = static_cast<qint64>(bytes.size());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit()) {
        throw ConversionError(QStringLiteral("Unable to write file \"%1\": %2").arg(path, file.errorString()));
    }
}

bool writeHamFile(const ham::Frame& frame, const QString& outputPath, const ham::RowCallback& beforeRow) {
    const auto bytes = ham::encodeHamFile(frame, beforeRow);
    if (!bytes) {
        return false;
    }
    saveFile(*bytes, outputPath);
    return true;
}

bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow) {
    const Picture picture = Picture::load(picturePath);
    return writeHamFile(picture.frame(), hamPathFor(picturePath), beforeRow);
}

}  // namespace hamconv
