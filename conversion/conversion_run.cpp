#include "conversion/conversion_run.h"

#include "conversion/picture.h"

#include <QSaveFile>

namespace hamconv {
namespace {

[[noreturn]] void throwWriteError(const QString& path, const QString& reason) {
    throw ConversionError(QStringLiteral("Unable to write file \"%1\": %2").arg(path, reason));
}

}  // namespace

QString hamPathFor(const QString& picturePath) { return picturePath + QStringLiteral(".ham"); }

bool writeHamFile(const ham::Frame& frame, const QString& outputPath, const ham::RowCallback& beforeRow) {
    // Created before the long work, so that an unwritable path is reported at once.
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly)) {
        throwWriteError(outputPath, file.errorString());
    }

    const auto bytes = ham::encodeHamFile(frame, beforeRow);
    if (!bytes) {
        file.cancelWriting();
        return false;
    }

    const auto size = static_cast<qint64>(bytes->size());
    if (file.write(reinterpret_cast<const char*>(bytes->data()), size) != size || !file.commit()) {
        throwWriteError(outputPath, file.errorString());
    }
    return true;
}

bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow) {
    const Picture picture = Picture::load(picturePath);
    return writeHamFile(picture.frame(), hamPathFor(picturePath), beforeRow);
}

}  // namespace hamconv
