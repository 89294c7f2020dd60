// Loads an arbitrary file as the tool does, through every decoder, up to the
// frame that is encoded: the first byte picks the file's extension, the rest is the file.

#include "conversion/reading/picture.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

const char* const kExtensions[] = {"bmp", "png", "jpg", "gif", "tif", "ico", "cur", "xpm", "ppm", "pgm", "pbm",
                                   "icns", "webp", "heic", "avif", "jxl", "tga", "iff", "lbm", "ham", ""};

}  // namespace

// For replaying picture files as inputs: the first byte that gives their
// extension, or -1 for an extension this target does not try.
extern "C" int FuzzInputPrefix(const char* extension) {
    for (std::size_t i = 0; i + 1 < std::size(kExtensions); ++i) {
        if (QString::fromLatin1(kExtensions[i]).compare(QLatin1String(extension), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));  // damaged files warn a lot
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static QTemporaryDir dir;
    const QString extension = QString::fromLatin1(kExtensions[data[0] % std::size(kExtensions)]);
    const QString path = dir.filePath(extension.isEmpty() ? QStringLiteral("picture") : "picture." + extension);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    // Loading up to the frame the encoder reads. The encoder itself is not run:
    // any frame is valid input to it, it is tested on its own, and it would
    // take most of the fuzzer's time.
    try {
        const hamconv::Picture picture = hamconv::Picture::load(path);
        const ham::Frame frame = picture.frame();
        if (picture.viewImage().size() != QSize(ham::kFrameWidth, ham::kFrameHeight) || frame.row(0).empty()) {
            __builtin_trap();
        }
    } catch (const hamconv::ConversionError&) {
    }
    return 0;
}
