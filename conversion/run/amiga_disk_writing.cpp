#include "conversion/run/amiga_disk_writing.h"

#include "conversion/conversion_error.h"
#include "conversion/encoding/amiga_disk.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/input_file.h"
#include "conversion/run/conversion_run.h"

#include <span>
#include <vector>

namespace hamconv {

int writeAmigaDisk(const QStringList& picturePaths, const QString& outputPath, int seconds) {
    for (const QString& picture : picturePaths) {
        checkOutputPath(outputPath, picture);
    }
    std::vector<QByteArray> files;
    for (const QString& picture : picturePaths) {
        files.push_back(readWholeFile(picture, static_cast<qint64>(ham::kMaxIlbmFileBytes),
                                      QStringLiteral("%1: it is larger than an IFF picture may be here").arg(picture)));
    }
    std::vector<std::span<const std::uint8_t>> ilbms;
    for (const QByteArray& file : files) {
        ilbms.push_back(bytesOf(file));
    }
    const ham::AmigaDisk disk = ham::amigaDiskOf(ilbms, seconds);
    if (!disk.problem.empty()) {
        const QString problem = QString::fromStdString(disk.problem);
        if (disk.problemPicture && *disk.problemPicture < static_cast<std::size_t>(picturePaths.size())) {
            throw ConversionError(picturePaths[static_cast<qsizetype>(*disk.problemPicture)] + QStringLiteral(": ") + problem);
        }
        throw ConversionError(outputPath + QStringLiteral(": ") + problem);
    }
    saveFile(disk.adf, outputPath);
    return disk.pictures;
}

}  // namespace hamconv
