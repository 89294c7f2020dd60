#include "tests/hostile_pictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <stdexcept>

namespace hamconv::test {
namespace {

QImage smoothPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1),
                           (x / 8 + y / 8) % 2 ? 180 : 60);
        }
    }
    return image;
}

QByteArray written(const QImage& image, const char* format, const std::function<void(QImageWriter&)>& setUp) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (setUp) {
        setUp(writer);
    }
    if (!writer.write(image)) {
        throw std::runtime_error("cannot write a " + std::string(format) + ": " + writer.errorString().toStdString());
    }
    return bytes;
}

void putLittle16(QByteArray& bytes, qsizetype at, quint16 v) { qToLittleEndian(v, bytes.data() + at); }
void putLittle32(QByteArray& bytes, qsizetype at, quint32 v) { qToLittleEndian(v, bytes.data() + at); }

QString tooLarge(int width, int height) {
    return QStringLiteral("Picture too large: %1 x %2 pixels").arg(width).arg(height);
}

}  // namespace

QByteArray jpegOf(const QImage& image, bool progressive, int quality) {
    return written(image, "jpeg", [&](QImageWriter& writer) {
        writer.setQuality(quality);
        writer.setProgressiveScanWrite(progressive);
    });
}

QByteArray withJpegSize(QByteArray jpeg, int width, int height) {
    // Qt's writer puts nothing that looks like a frame header before the real one.
    for (qsizetype at = 2; at + 9 < jpeg.size(); ++at) {
        const auto marker = static_cast<quint8>(jpeg[at + 1]);
        if (static_cast<quint8>(jpeg[at]) == 0xFF && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
            qToBigEndian(static_cast<quint16>(height), jpeg.data() + at + 5);
            qToBigEndian(static_cast<quint16>(width), jpeg.data() + at + 7);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG");
}

QByteArray withRepeatedLastScan(const QByteArray& jpeg, int scans) {
    // In Qt's output FF DA only ever starts a scan: entropy-coded FF bytes are followed by 00.
    int existing = 0;
    qsizetype last = -1;
    for (qsizetype at = jpeg.indexOf("\xFF\xDA"); at >= 0; at = jpeg.indexOf("\xFF\xDA", at + 2)) {
        ++existing;
        last = at;
    }
    const qsizetype end = jpeg.size() - 2;  // the end-of-picture marker
    if (last < 0 || !jpeg.endsWith("\xFF\xD9")) {
        throw std::runtime_error("not a JPEG with scans");
    }
    const QByteArray scan = jpeg.mid(last, end - last);
    QByteArray out = jpeg.left(end);
    out.reserve(out.size() + scan.size() * std::max(0, scans - existing) + 2);
    for (int i = existing; i < scans; ++i) {
        out += scan;
    }
    return out + "\xFF\xD9";
}

QByteArray tiffOf(const std::vector<TiffTag>& tags, const QByteArray& tail) {
    const auto count = static_cast<qsizetype>(tags.size());
    const qsizetype tailStart = 8 + 2 + 12 * count + 4;
    QByteArray bytes(tailStart, '\0');
    bytes[0] = 'I', bytes[1] = 'I';
    putLittle16(bytes, 2, 42);
    putLittle32(bytes, 4, 8);
    putLittle16(bytes, 8, static_cast<quint16>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const TiffTag& t = tags[static_cast<std::size_t>(i)];
        const qsizetype at = 10 + 12 * i;
        putLittle16(bytes, at, t.tag);
        putLittle16(bytes, at + 2, t.type);
        putLittle32(bytes, at + 4, t.count);
        // Values that do not fit in the entry are in the tail; their offsets are given from its start.
        const quint32 size = t.count * (t.type == 3 ? 2u : 4u);
        if (size > 4) {
            putLittle32(bytes, at + 8, static_cast<quint32>(tailStart) + t.value);
        } else if (t.type == 3) {
            putLittle16(bytes, at + 8, static_cast<quint16>(t.value));
        } else {
            putLittle32(bytes, at + 8, t.value);
        }
    }
    return bytes + tail;
}

// Tags of a picture with one 8-bit grey sample a pixel.
namespace {
std::vector<TiffTag> greyTags(quint32 width, quint32 height, quint16 compression) {
    return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, compression}, {262, 3, 1, 1}};
}
}  // namespace

QByteArray tallDeflatedTiff(quint32 height) {
    // qCompress puts the length before a plain zlib stream.
    const QByteArray deflated = qCompress(QByteArray(static_cast<qsizetype>(height), '\x80'), 9).mid(4);
    std::vector<TiffTag> tags = greyTags(1, height, 8);
    tags.push_back({273, 4, 1, 0});  // the strip right after the header, at tail offset 0
    tags.push_back({277, 3, 1, 1});
    tags.push_back({278, 4, 1, height});
    tags.push_back({279, 4, 1, static_cast<quint32>(deflated.size())});
    // The strip's offset is absolute, and the tail begins right after this header.
    QByteArray tiff = tiffOf(tags, deflated);
    const qsizetype tailStart = tiff.size() - deflated.size();
    putLittle32(tiff, 10 + 12 * 5 + 8, static_cast<quint32>(tailStart));
    return tiff;
}

QByteArray manyStripTiff(quint32 rows) {
    // Every strip is the same one byte, the first of the tail; offsets and counts are SHORTs.
    std::vector<TiffTag> tags = greyTags(1, rows, 1);
    tags.push_back({273, 3, rows, 2});
    tags.push_back({277, 3, 1, 1});
    tags.push_back({278, 4, 1, 1});
    tags.push_back({279, 3, rows, 2 + 2 * rows});
    const qsizetype tailStart = 8 + 2 + 12 * static_cast<qsizetype>(tags.size()) + 4;
    QByteArray tail(2 + 4 * static_cast<qsizetype>(rows), '\0');
    tail[0] = '\x80';
    for (quint32 i = 0; i < rows; ++i) {
        putLittle16(tail, 2 + 2 * i, static_cast<quint16>(tailStart));
        putLittle16(tail, 2 + 2 * rows + 2 * i, 1);
    }
    return tiffOf(tags, tail);
}

QByteArray emptyRle8Bitmap(int width, int height) {
    QByteArray bmp(14 + 40 + 256 * 4, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    putLittle32(bmp, 10, static_cast<quint32>(bmp.size()));
    putLittle32(bmp, 14, 40);
    putLittle32(bmp, 18, static_cast<quint32>(width));
    putLittle32(bmp, 22, static_cast<quint32>(height));
    putLittle16(bmp, 26, 1);
    putLittle16(bmp, 28, 8);
    putLittle32(bmp, 30, 1);  // RLE8
    putLittle32(bmp, 34, 2);
    for (int i = 0; i < 256; ++i) {
        putLittle32(bmp, 54 + 4 * i, static_cast<quint32>(i * 0x010101));
    }
    bmp += QByteArray("\x00\x01", 2);  // end of picture
    putLittle32(bmp, 2, static_cast<quint32>(bmp.size()));
    return bmp;
}

QByteArray sixteenBitPicture(int width, int height, const char* format) {
    // Mostly one colour, so that the file is small, with a band of detail.
    QImage image(width, height, QImage::Format_RGBX64);
    image.fill(QColor::fromRgba64(30000, 40000, 50000));
    for (int y = 0; y < std::min(height, 64); ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixelColor(x, y, QColor::fromRgba64(static_cast<quint16>(x * 10), 0, 65535));
        }
    }
    // TIFF compression 1 is LZW; a PNG is deflated as Qt chooses.
    return written(image, format, [&](QImageWriter& writer) {
        if (QByteArray(format) == "tiff") {
            writer.setCompression(1);
        }
    });
}

std::vector<HostileCase> hostileCases() {
    const auto progressive = [](int width, int height) {
        return [=] { return withJpegSize(jpegOf(smoothPicture(64, 64), true), width, height); };
    };
    const auto baseline = [](int width, int height) {
        return [=] { return withJpegSize(jpegOf(smoothPicture(64, 64), false), width, height); };
    };
    const auto manyScans = [](int scans) {
        return [=] {
            QImage grey(2048, 2048, QImage::Format_RGB32);
            grey.fill(QColor(120, 130, 140));
            return withRepeatedLastScan(jpegOf(grey, true), scans);
        };
    };
    const auto greyScans = [](int side, int scans) {
        return [=] {
            QImage grey(side, side, QImage::Format_Grayscale8);
            grey.fill(128);
            return withRepeatedLastScan(jpegOf(grey, true), scans);
        };
    };
    const auto progressiveGrey = [](int side) {
        return [=] {
            QImage grey(64, 64, QImage::Format_Grayscale8);
            grey.fill(90);
            return withJpegSize(jpegOf(grey, true), side, side);
        };
    };
    const QString tooManyScans = QStringLiteral("Damaged picture: too many scans");
    return {
        {"progressive-65500.jpg", progressive(65500, 65500), tooLarge(65500, 65500)},
        {"progressive-30000.jpg", progressive(30000, 30000), tooLarge(30000, 30000)},
        {"baseline-65500.jpg", baseline(65500, 65500), tooLarge(65500, 65500)},
        {"baseline-30000.jpg", baseline(30000, 30000), {}},
        {"scans-2000.jpg", manyScans(2000), tooManyScans},
        {"scans-20000.jpg", manyScans(20000), tooManyScans},
        {"scans-100.jpg", manyScans(100), {}},
        // Just within the limits: 300 scans of 99225 blocks, and 402 MB of coefficients.
        {"scans-300-grey-2520.jpg", greyScans(2520, 300), {}},
        {"progressive-grey-14184.jpg", progressiveGrey(14184), {}},
        {"progressive-grey-14400.jpg", progressiveGrey(14400), tooLarge(14400, 14400)},
        {"photo-6000x4000.jpg", [] { return jpegOf(smoothPicture(6000, 4000), false, 90); }, {}},
        {"photo-6000x4000-progressive.jpg", [] { return jpegOf(smoothPicture(6000, 4000), true, 90); }, {}},
        {"tall-1x60000000.tif", [] { return tallDeflatedTiff(60'000'000); }, tooLarge(1, 60'000'000)},
        {"strips-4194304.tif", [] { return manyStripTiff(4'194'304); }, tooLarge(1, 4'194'304)},
        {"rle8-8192.bmp", [] { return emptyRle8Bitmap(8192, 8192); }, {}},
        {"sixteen-6000.png", [] { return sixteenBitPicture(6000, 6000, "png"); }, {}},
        {"sixteen-6000.tif", [] { return sixteenBitPicture(6000, 6000, "tiff"); }, {}},
    };
}

}  // namespace hamconv::test
