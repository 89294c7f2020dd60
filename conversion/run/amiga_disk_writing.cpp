#include "conversion/run/amiga_disk_writing.h"

#include "conversion/conversion_error.h"
#include "conversion/file_names.h"
#include "conversion/encoding/amiga_disk.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/input_file.h"
#include "conversion/run/conversion_run.h"

#include <span>
#include <vector>

namespace hamconv {

int writeAmigaDisk(std::span<const DiskPicture> pictures, const QString& outputPath, int seconds,
                   const QStringList& inputs) {
    checkOutputPath(outputPath);
    for (const QString& input : inputs) {
        checkOutputPath(outputPath, input);
    }
    std::vector<std::span<const std::uint8_t>> ilbms;
    for (const DiskPicture& picture : pictures) {
        ilbms.push_back(picture.ilbm);
    }
    const ham::AmigaDisk disk = ham::amigaDiskOf(ilbms, seconds);
    if (!disk.problem.empty()) {
        const QString problem = QString::fromStdString(disk.problem);
        if (disk.problemPicture && *disk.problemPicture < pictures.size()) {
            throw ConversionError(pictures[*disk.problemPicture].name + QStringLiteral(": ") + problem);
        }
        throw ConversionError(outputPath + QStringLiteral(": ") + problem);
    }
    saveFile(disk.adf, outputPath);
    return disk.pictures;
}

int writeAmigaDisk(const QStringList& picturePaths, const QString& outputPath, int seconds) {
    for (const QString& picture : picturePaths) {
        checkOutputPath(outputPath, picture);
    }
    std::vector<QByteArray> files;
    for (const QString& picture : picturePaths) {
        files.push_back(readWholeFile(picture, static_cast<qint64>(ham::kMaxIlbmFileBytes),
                                      QStringLiteral("%1: it is larger than an IFF picture may be here").arg(picture)));
    }
    std::vector<DiskPicture> pictures;
    for (qsizetype i = 0; i < picturePaths.size(); ++i) {
        pictures.push_back({picturePaths[i], bytesOf(files[static_cast<std::size_t>(i)])});
    }
    // The pictures were checked against the output above, before they were read.
    return writeAmigaDisk(pictures, outputPath, seconds, {});
}

QString amigaDiskWrittenText(const QString& outputPath, int pictures) {
    return QStringLiteral("%1: %2 %3 written")
        .arg(shownText(outputPath))
        .arg(pictures)
        .arg(pictures == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"));
}

}  // namespace hamconv
