#pragma once
// Writing an Amiga disk of ILBM pictures (encoding/amiga_disk.h) from files.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

namespace hamconv {

// Reads the HAM6 and HAM8 ILBM pictures and writes the disk that shows them,
// each for `seconds` (0: until a press), to outputPath, whole or not at all,
// never through a symbolic link nor over one of the pictures. Returns the
// pictures written. Throws ConversionError before anything is written if a
// picture cannot be read or shown (its message starts with the picture's path)
// or the disk cannot be written.
int writeAmigaDisk(const QStringList& picturePaths, const QString& outputPath, int seconds);

// What both programs say once a disk is written: "OUT.adf: 3 pictures written".
QString amigaDiskWrittenText(const QString& outputPath, int pictures);

// An ILBM picture held in memory, under the name messages give it.
struct DiskPicture {
    QString name;
    std::span<const std::uint8_t> ilbm;
};

// The same for pictures held in memory (the window's results), never over one
// of the files named in `inputs`.
int writeAmigaDisk(std::span<const DiskPicture> pictures, const QString& outputPath, int seconds,
                   const QStringList& inputs);

}  // namespace hamconv
