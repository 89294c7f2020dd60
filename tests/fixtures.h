#pragma once
// Frames, pictures and files made up for the tests.

#include "conversion/encoding/frame.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <vector>

namespace hamconv::test {

// Pseudo-random colours, the same for the same seed.
ham::Frame noiseFrame(std::uint32_t seed, ham::FrameSize size = {});
// Smooth shapes with a little grain, like a photo: most pixels are reached by
// modifies, edges need the palette.
ham::Frame photoLikeFrame(ham::FrameSize size = {});
QImage noiseImage(int width, int height, std::uint32_t seed);

// A picture's pixel as the conversion reads it.
ham::ColourValue colourValueOf(const QImage& image, int x, int y);

// Runs hamconv-cli and waits for it; inChild runs in the child before the program starts.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};
CliResult runCli(const QStringList& arguments, const std::function<void()>& inChild = {});
// The same with every argument passed as the bytes given, as a shell passes a
// file name that is not UTF-8 (QProcess would pass its U+FFFD instead).
CliResult runCliWithBytes(const QList<QByteArray>& arguments, const std::function<void()>& inChild = {});

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// Writes the file of that name in the folder; its path.
QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// The message loading the picture fails with, or an empty string when it loads.
QString loadError(const QString& path);
std::vector<std::uint8_t> asBytes(const QByteArray& bytes);

// A PNG chunk: length, type, data and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data);

// An upright picture of red, green / blue, white quadrants.
QImage uprightQuadrants(int width, int height);

// The pixels a file with this EXIF orientation (1-8) stores for the upright picture:
// each upright pixel is put where the orientation's definition takes it from
// (orientations 5-8 swap the sides). Keeps the picture's format and colour space.
QImage storedFor(const QImage& upright, int orientation);

}  // namespace hamconv::test
