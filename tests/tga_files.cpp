#include "tests/tga_files.h"

#include <QList>
#include <QtEndian>

#include <algorithm>

namespace hamconv::test {
namespace {

void putLittle16(QByteArray& bytes, qsizetype at, int v) { qToLittleEndian(static_cast<quint16>(v), bytes.data() + at); }

// A colour in 15, 16, 24 or 32 bits, blue first; the top bit of 16 and the byte
// of 32 carry alpha.
QByteArray colourBytes(QRgb colour, int bits) {
    QByteArray bytes;
    if (bits == 15 || bits == 16) {
        const int v = (qRed(colour) >> 3) << 10 | (qGreen(colour) >> 3) << 5 | qBlue(colour) >> 3 |
                      (bits == 16 && qAlpha(colour) >= 128 ? 0x8000 : 0);
        bytes.resize(2);
        putLittle16(bytes, 0, v);
        return bytes;
    }
    bytes += static_cast<char>(qBlue(colour));
    bytes += static_cast<char>(qGreen(colour));
    bytes += static_cast<char>(qRed(colour));
    if (bits == 32) {
        bytes += static_cast<char>(qAlpha(colour));
    }
    return bytes;
}

// Runs of two or more equal pixels as run packets, the rest as raw packets,
// at most 128 pixels a packet, the rows one after the other.
QByteArray runLengthCoded(const QList<QByteArray>& pixels) {
    QByteArray coded;
    qsizetype i = 0;
    while (i < pixels.size()) {
        qsizetype run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) {
            ++run;
        }
        if (run > 1) {
            coded += static_cast<char>(0x80 | (run - 1));
            coded += pixels[i];
            i += run;
            continue;
        }
        qsizetype raw = 1;
        while (i + raw < pixels.size() && raw < 128 &&
               (i + raw + 1 >= pixels.size() || pixels[i + raw + 1] != pixels[i + raw])) {
            ++raw;
        }
        coded += static_cast<char>(raw - 1);
        for (qsizetype k = 0; k < raw; ++k) {
            coded += pixels[i + k];
        }
        i += raw;
    }
    return coded;
}

// Smooth on the left, flat on the right (for runs), with alpha fading downwards.
QImage seedPicture() {
    QImage image(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            image.setPixel(x, y, x < 12 ? qRgba(x * 20, y * 16, 120, 255 - y * 16) : qRgba(40, 200, 90, 255));
        }
    }
    return image;
}

}  // namespace

QByteArray tgaFile(const TgaLayout& layout, int width, int height, const QByteArray& map, const QByteArray& data) {
    const int kind = layout.imageType & 7;
    const int entryBytes = (layout.mapEntryBits + 7) / 8;
    QByteArray file(18, '\0');
    file[0] = static_cast<char>(layout.id.size());
    file[1] = static_cast<char>(kind == 1 ? 1 : 0);
    file[2] = static_cast<char>(layout.imageType);
    if (kind == 1) {
        putLittle16(file, 3, layout.mapFirst);
        putLittle16(file, 5, static_cast<int>(map.size() / entryBytes));
        file[7] = static_cast<char>(layout.mapEntryBits);
    }
    putLittle16(file, 12, width);
    putLittle16(file, 14, height);
    file[16] = static_cast<char>(layout.pixelBits);
    file[17] = static_cast<char>(layout.alphaBits | (layout.rightToLeft ? 0x10 : 0) | (layout.topDown ? 0x20 : 0));
    file += layout.id + map + data;
    if (layout.footer) {
        int extensionAt = 0;
        if (layout.attributesType >= 0) {
            extensionAt = static_cast<int>(file.size());
            QByteArray extension(495, '\0');
            putLittle16(extension, 0, 495);
            extension[494] = static_cast<char>(layout.attributesType);
            file += extension;
        }
        QByteArray footer(8, '\0');
        qToLittleEndian(static_cast<quint32>(extensionAt), footer.data());
        file += footer + QByteArray("TRUEVISION-XFILE.", 18);
    }
    return file;
}

QByteArray tgaOf(const QImage& picture, const TgaLayout& layout) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int kind = layout.imageType & 7;
    QList<QRgb> colours;
    QList<QByteArray> pixels;
    for (int stored = 0; stored < image.height(); ++stored) {
        const int y = layout.topDown ? stored : image.height() - 1 - stored;
        for (int column = 0; column < image.width(); ++column) {
            const QRgb colour = image.pixel(layout.rightToLeft ? image.width() - 1 - column : column, y);
            QByteArray pixel;
            if (kind == 1) {
                if (!colours.contains(colour)) {
                    colours.append(colour);
                }
                const int index = layout.mapFirst + static_cast<int>(colours.indexOf(colour));
                pixel += static_cast<char>(index & 0xFF);
                if (layout.pixelBits == 16) {
                    pixel += static_cast<char>(index >> 8);
                }
            } else if (kind == 3) {
                pixel += static_cast<char>(qRed(colour));
                if (layout.pixelBits == 16) {
                    pixel += static_cast<char>(qAlpha(colour));
                }
            } else {
                pixel = colourBytes(colour, layout.pixelBits);
            }
            pixels.append(pixel);
        }
    }
    QByteArray map;
    for (const QRgb colour : colours) {
        map += colourBytes(colour, layout.mapEntryBits);
    }
    QByteArray data;
    if (layout.imageType & 8) {
        data = runLengthCoded(pixels);
    } else {
        for (const QByteArray& pixel : pixels) {
            data += pixel;
        }
    }
    return tgaFile(layout, image.width(), image.height(), map, data);
}

std::vector<std::pair<QString, QByteArray>> tgaFuzzSeeds() {
    const QImage picture = seedPicture();
    const auto seed = [&](const char* name, int imageType, int pixelBits, auto&& setUp) {
        TgaLayout layout;
        layout.imageType = imageType;
        layout.pixelBits = pixelBits;
        setUp(layout);
        return std::pair{QString::fromLatin1(name), tgaOf(picture, layout)};
    };
    const auto as = [](TgaLayout&) {};
    return {
        seed("mapped.tga", 1, 8, as),
        seed("mapped-rle-16-alpha.tga", 9, 8, [](TgaLayout& l) { l.mapEntryBits = 16;
            l.alphaBits = 1; }),
        seed("mapped-32-index-16.tga", 1, 16, [](TgaLayout& l) { l.mapEntryBits = 32;
            l.alphaBits = 8;
            l.mapFirst = 5; }),
        seed("true-15-top-down.tga", 2, 15, [](TgaLayout& l) { l.topDown = true; }),
        seed("true-16-alpha-rle.tga", 10, 16, [](TgaLayout& l) { l.alphaBits = 1; }),
        seed("true-24-footer.tga", 2, 24, [](TgaLayout& l) { l.footer = true; }),
        seed("true-24-rle-right-to-left.tga", 10, 24, [](TgaLayout& l) { l.rightToLeft = true; }),
        seed("true-32-rle-extension.tga", 10, 32, [](TgaLayout& l) {
            l.alphaBits = 8;
            l.footer = true;
            l.attributesType = 4;
            l.id = "seed";
        }),
        seed("grey-rle.tga", 11, 8, as),
        seed("grey-16-alpha.tga", 3, 16, [](TgaLayout& l) { l.alphaBits = 8; }),
    };
}

std::vector<HostileCase> tgaHostileCases() {
    const auto tooLarge = [](int width, int height) {
        return QStringLiteral("Picture too large: %1 x %2 pixels").arg(width).arg(height);
    };
    const QString cutShort = QStringLiteral("Damaged picture: the data is cut short");
    TgaLayout runLength;
    runLength.imageType = 10;
    // Packets that each give 128 pixels from 4 bytes.
    const auto runs = [=](int width, int height, qsizetype packets) {
        return [=] { return tgaFile(runLength, width, height, {}, QByteArray("\xFF\x40\x80\xC0", 4).repeated(packets)); };
    };
    return {
        {"tga-65535x65535.tga", runs(65535, 65535, 1), tooLarge(65535, 65535)},
        {"tga-8193x8192.tga", runs(8193, 8192, 1), tooLarge(8193, 8192)},
        {"tga-rle-8192.tga", runs(8192, 8192, 8192 * 8192 / 128), {}},
        {"tga-rle-8192-cut-short.tga", runs(8192, 8192, 1), cutShort},
        {"tga-8192-uncompressed-cut-short.tga",
         [] {
             TgaLayout layout;
             layout.pixelBits = 32;
             return tgaFile(layout, 8192, 8192, {}, QByteArray(4096, '\x7F'));
         },
         cutShort},
        {"tga-map-65535-entries.tga",
         [] {
             TgaLayout layout;
             layout.imageType = 1;
             layout.pixelBits = 16;
             layout.mapEntryBits = 32;
             return tgaFile(layout, 2, 2, QByteArray(65535 * 4, '\x33'), QByteArray("\xFF\xFF\x00\x00\x01\x00\x02\x00", 8));
         },
         {}},
    };
}

}  // namespace hamconv::test
