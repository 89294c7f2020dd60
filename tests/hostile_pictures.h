#pragma once
// Pictures made to cost a decoder as much time or memory as possible from a
// few bytes, and large-but-legal ones beside them; built by hand or with Qt's
// own writers, for the tests, the fuzz seeds and bench/hostile_limits.sh.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace hamconv::test {

// A JPEG written by Qt, progressive or baseline, of a smooth picture.
QByteArray jpegOf(const QImage& image, bool progressive, int quality = 85);

// The same JPEG with its frame header claiming another size.
QByteArray withJpegSize(QByteArray jpeg, int width, int height);

// A progressive JPEG whose last scan is repeated until there are `scans` scans.
QByteArray withRepeatedLastScan(const QByteArray& jpeg, int scans);

// A little-endian TIFF of one strip-less picture: the tags given, then the data.
struct TiffTag {
    quint16 tag;
    quint16 type;  // 3 SHORT, 4 LONG
    quint32 count;
    quint32 value;  // the value itself, or the offset of the values
};
QByteArray tiffOf(const std::vector<TiffTag>& tags, const QByteArray& tail);

// 1 x height grey pixels, all of one value, deflated in one strip.
QByteArray tallDeflatedTiff(quint32 height);

// A grey picture of 1 x rows stored as one row a strip: rows strips in all.
QByteArray manyStripTiff(quint32 rows);

// An 8-bit BMP of width x height run-length coded as nothing but "end of picture".
QByteArray emptyRle8Bitmap(int width, int height);

// A smooth picture at 16 bits a channel, as PNG or TIFF.
QByteArray sixteenBitPicture(int width, int height, const char* format);

// A GIF of the picture's colours (at most 256), coded without compression: every
// pixel a 9-bit LZW literal. Two frames make it animated.
QByteArray gifOf(const QImage& picture, bool interlaced = false, int frames = 1);

// The JPEG with count empty segments of the marker (COM FE, APP1 E1 ...) before its frame.
QByteArray withEmptySegments(const QByteArray& jpeg, int count, quint8 marker);

// An ICNS file of count empty entries and nothing else.
QByteArray emptyIcnsEntries(int count);

// A GIF of the picture whose logical screen is declared width x height.
QByteArray withGifScreen(QByteArray gif, int width, int height);

// An ICO file of one entry of the picture whose header counts `declared` entries.
QByteArray iconCounting(const QImage& picture, int declared);

// A WebP of the picture (lossless, by Qt's writer) whose canvas is declared
// width x height and that holds `frames` animation frames of it.
QByteArray webpOf(const QImage& picture, int width, int height, int frames);

// The boxes of a HEIF file without its coded data: a primary image of the size
// given, made of `tiles` tiles of tileWidth x tileHeight when tiles > 0.
QByteArray heifHeaders(quint32 width, quint32 height, int tiles = 0, quint32 tileWidth = 0, quint32 tileHeight = 0);

// The start of a JPEG XL codestream declaring width x height (all else default).
QByteArray jxlHeader(quint32 width, quint32 height);

// A lossless JPEG XL still picture of side x side made of `layers` grey layers.
QByteArray jxlOfLayers(int layers, int side);

// Small JPEG, TIFF, GIF and TGA files of many kinds, to seed the fuzzer, named with
// their extension.
std::vector<std::pair<QString, QByteArray>> fuzzSeeds();

// A named file and what loading it must give: the exact message of a refusal,
// or an empty string when it must convert.
struct HostileCase {
    const char* name;
    std::function<QByteArray()> make;
    QString expected;
};
std::vector<HostileCase> hostileCases();

// Hostile pictures of several megabytes, made to take many seconds when not
// refused; for the benchmark only (the tests try smaller ones of each kind).
std::vector<HostileCase> largeHostileCases();

}  // namespace hamconv::test
