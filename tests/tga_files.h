#pragma once
// TGA files written byte by byte for the tests, the fuzz seeds and the
// benchmarks: Qt writes none, and these can be any kind, from any corner.

#include "tests/hostile_pictures.h"

#include <QByteArray>
#include <QImage>

namespace hamconv::test {

struct TgaLayout {
    int imageType = 2;      // 1 colour-mapped, 2 true colour, 3 grey; 8 more for run-length coding
    int pixelBits = 24;     // of each stored pixel (for a colour-mapped picture, of its index)
    int mapEntryBits = 24;  // a colour-mapped picture's colour map entries: 15, 16, 24 or 32
    int mapFirst = 0;       // the index of the map's first entry
    int alphaBits = 0;
    bool rightToLeft = false;  // each row stored from its right end
    bool topDown = false;      // the top row stored first
    QByteArray id;             // the image ID field
    bool footer = false;       // the TGA 2.0 footer
    int attributesType = -1;   // with the footer, an extension area that says what alpha is
};

// The header's and footer's bytes around a colour map and pixel data given as stored.
QByteArray tgaFile(const TgaLayout& layout, int width, int height, const QByteArray& map, const QByteArray& data);

// The picture stored as the layout says: a colour-mapped one with a map of
// its colours (at most 256), a grey one from each pixel's red, run-length
// coded in packets that run on across the ends of rows.
QByteArray tgaOf(const QImage& picture, const TgaLayout& layout);

// Small TGA files of every kind, to seed the fuzzer, named with their extension.
std::vector<std::pair<QString, QByteArray>> tgaFuzzSeeds();

// TGA files declared huge, cut short or run-length coded to cost the most.
std::vector<HostileCase> tgaHostileCases();

}  // namespace hamconv::test
