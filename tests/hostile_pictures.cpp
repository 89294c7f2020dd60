#include "tests/hostile_pictures.h"

#include "tests/tga_files.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <jxl/encode.h>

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

QByteArray big16(quint32 v) { return QByteArray{} + char(v >> 8) + char(v); }
QByteArray big32(quint32 v) { return big16(v >> 16) + big16(v & 0xFFFF); }
QByteArray little24(quint32 v) { return QByteArray{} + char(v) + char(v >> 8) + char(v >> 16); }
QByteArray little32(quint32 v) { return little24(v) + char(v >> 24); }

QByteArray riffChunk(const char* type, const QByteArray& data) {
    return QByteArray(type, 4) + little32(quint32(data.size())) + data + (data.size() % 2 ? QByteArray(1, '\0') : "");
}

QByteArray isoBox(const char* type, const QByteArray& payload) {
    return big32(quint32(payload.size() + 8)) + QByteArray(type, 4) + payload;
}
QByteArray isoFullBox(const char* type, int version, const QByteArray& payload) {
    return isoBox(type, QByteArray(1, char(version)) + QByteArray(3, '\0') + payload);
}

QString tooLarge(int width, int height) {
    return QStringLiteral("Picture too large: %1 x %2 pixels").arg(width).arg(height);
}

// A page scanned at 600 dpi: white, a few lines of black, in grey.
QImage scannedPage(int width, int height) {
    QImage page(width, height, QImage::Format_Grayscale8);
    page.fill(255);
    for (int line = 0; line < 40; ++line) {
        const int top = 600 + line * 150;
        for (int y = top; y < top + 40 && y < height; ++y) {
            std::fill_n(page.scanLine(y) + 400, std::max(0, width - 800 - (line % 3) * 900), 0);
        }
    }
    return page;
}

// A sky from deep to pale blue at 16 bits a channel, as a camera's raw developer writes it.
QImage skyGradient(int width, int height) {
    QImage sky(width, height, QImage::Format_RGBX64);
    for (int y = 0; y < height; ++y) {
        const double t = static_cast<double>(y) / (height - 1);
        const QRgba64 colour = qRgba64(static_cast<quint16>(7700 + t * 43700), static_cast<quint16>(23100 + t * 33400),
                                       static_cast<quint16>(41100 + t * 20600), 65535);
        std::fill_n(reinterpret_cast<QRgba64*>(sky.scanLine(y)), width, colour);
    }
    return sky;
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

QByteArray withEmptySegments(const QByteArray& jpeg, int count, quint8 marker) {
    const QByteArray segment = QByteArray("\xFF") + char(marker) + QByteArray("\x00\x02", 2);
    return jpeg.left(2) + segment.repeated(count) + jpeg.mid(2);
}

QByteArray emptyIcnsEntries(int count) {
    QByteArray icns = QByteArray("icns") + QByteArray(4, '\0') + QByteArray("ic07\0\0\0\x08", 8).repeated(count);
    qToBigEndian(static_cast<quint32>(icns.size()), icns.data() + 4);
    return icns;
}

QByteArray withGifScreen(QByteArray gif, int width, int height) {
    putLittle16(gif, 6, static_cast<quint16>(width));
    putLittle16(gif, 8, static_cast<quint16>(height));
    return gif;
}

QByteArray iconCounting(const QImage& picture, int declared) {
    QByteArray icon = written(picture, "ico", {});
    putLittle16(icon, 4, static_cast<quint16>(declared));
    return icon;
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

namespace {

// LSB-first bit packing, as GIF's LZW codes are stored.
class GifBits {
public:
    void put(unsigned code, int width) {
        for (int i = 0; i < width; ++i) {
            current_ |= ((code >> i) & 1u) << filled_;
            if (++filled_ == 8) {
                bytes_ += char(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    QByteArray finish() {
        if (filled_ > 0) {
            bytes_ += char(current_);
        }
        return bytes_;
    }

private:
    QByteArray bytes_;
    unsigned current_ = 0;
    int filled_ = 0;
};

}  // namespace

QByteArray gifOf(const QImage& picture, bool interlaced, int frames) {
    const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const int width = indexed.width();
    const int height = indexed.height();
    QByteArray gif("GIF89a");
    const auto little16 = [](int v) { return QByteArray{} + char(v & 0xFF) + char(v >> 8 & 0xFF); };
    gif += little16(width) + little16(height) + char(0xF7) + char(0) + char(0);  // a global table of 256
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < indexed.colorCount() ? indexed.color(i) : 0;
        gif += QByteArray{} + char(qRed(c)) + char(qGreen(c)) + char(qBlue(c));
    }
    if (frames > 1) {
        gif += QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    }
    for (int frame = 0; frame < frames; ++frame) {
        // Graphic control: 1/10 s, colour 0 transparent.
        gif += QByteArray("\x21\xF9\x04\x01\x0A\x00\x00\x00", 8);
        gif += char(0x2C) + little16(0) + little16(0) + little16(width) + little16(height) +
               char(interlaced ? 0x40 : 0);
        gif += char(8);  // minimum code size
        // Literal codes only, with a clear code before the table would need 10-bit codes.
        GifBits bits;
        int sinceClear = 0;
        bits.put(256, 9);
        std::vector<int> rows;
        if (interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < height; y += step) {
                    rows.push_back(y);
                }
            }
        } else {
            for (int y = 0; y < height; ++y) {
                rows.push_back(y);
            }
        }
        for (const int y : rows) {
            for (int x = 0; x < width; ++x) {
                if (sinceClear == 254) {
                    bits.put(256, 9);
                    sinceClear = 0;
                }
                bits.put((indexed.pixelIndex(x, y) + frame * 7) & 0xFF, 9);
                ++sinceClear;
            }
        }
        bits.put(257, 9);
        const QByteArray data = bits.finish();
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif += char(block.size()) + block;
        }
        gif += char(0);
    }
    return gif + char(0x3B);
}

QByteArray webpOf(const QImage& picture, int width, int height, int frames) {
    const QByteArray plain = written(picture, "webp", [](QImageWriter& writer) { writer.setQuality(100); });
    // The plain file's one chunk (VP8L) after its 12-byte RIFF header.
    const QByteArray bitstream = plain.mid(12);
    QByteArray chunks = riffChunk("VP8X", QByteArray(1, char(0x02)) + QByteArray(3, '\0') + little24(quint32(width - 1)) +
                                              little24(quint32(height - 1)));
    chunks += riffChunk("ANIM", QByteArray(4, '\0') + QByteArray("\0\0", 2));
    const QByteArray frame = riffChunk("ANMF", little24(0) + little24(0) + little24(quint32(picture.width() - 1)) +
                                                   little24(quint32(picture.height() - 1)) + little24(100) +
                                                   QByteArray(1, '\0') + bitstream);
    for (int i = 0; i < frames; ++i) {
        chunks += frame;
    }
    return "RIFF" + little32(quint32(chunks.size() + 4)) + "WEBP" + chunks;
}

QByteArray heifHeaders(quint32 width, quint32 height, int tiles, quint32 tileWidth, quint32 tileHeight) {
    const bool grid = tiles > 0;
    const auto infe = [](quint32 id, const char* type) {
        return isoFullBox("infe", 2, big16(id) + big16(0) + QByteArray(type, 4) + QByteArray(1, '\0'));
    };
    QByteArray items = infe(1, grid ? "grid" : "hvc1");
    QByteArray references;
    // Item 1 has property 1 (its size); every tile, property 2.
    QByteArray associations = big16(1) + char(1) + char(1);
    for (int i = 0; i < tiles; ++i) {
        items += infe(quint32(i + 2), "hvc1");
        references += big16(quint32(i + 2));
        associations += big16(quint32(i + 2)) + char(1) + char(2);
    }
    const QByteArray properties = isoFullBox("ispe", 0, big32(width) + big32(height)) +
                                  isoFullBox("ispe", 0, big32(tileWidth) + big32(tileHeight));
    QByteArray meta = isoFullBox("hdlr", 0, big32(0) + "pict" + QByteArray(13, '\0')) + isoFullBox("pitm", 0, big16(1)) +
                      isoFullBox("iinf", 0, big16(quint32(tiles + 1)) + items);
    if (grid) {
        meta += isoFullBox("iref", 0, isoBox("dimg", big16(1) + big16(quint32(tiles)) + references));
    }
    meta += isoBox("iprp", isoBox("ipco", properties) + isoFullBox("ipma", 0, big32(quint32(tiles + 1)) + associations));
    return isoBox("ftyp", QByteArray("heic") + big32(0) + "mif1heic") + isoFullBox("meta", 0, meta);
}

QByteArray jxlHeader(quint32 width, quint32 height) {
    // Bits are packed from the lowest bit of each byte up.
    std::vector<bool> bits;
    const auto put = [&](quint32 value, int count) {
        for (int i = 0; i < count; ++i) {
            bits.push_back((value >> i & 1) != 0);
        }
    };
    put(0, 1);             // not a small size
    put(3, 2);             // height - 1 in 30 bits
    put(height - 1, 30);
    put(0, 3);             // no ratio: the width follows
    put(3, 2);
    put(width - 1, 30);
    put(1, 1);             // image metadata: all default
    QByteArray bytes("\xFF\x0A", 2);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b) {
            byte |= bits[i + b] ? 1 << b : 0;
        }
        bytes += char(byte);
    }
    return bytes + QByteArray(64, '\0');
}

QByteArray jxlOfLayers(int layers, int side) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(side);
    info.ysize = static_cast<std::uint32_t>(side);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = JXL_TRUE;
    JxlEncoderSetBasicInfo(encoder, &info);
    JxlColorEncoding sRgb;
    JxlColorEncodingSetToSRGB(&sRgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder, &sRgb);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3, 128);
    for (int i = 0; i < layers; ++i) {
        if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS) {
            throw std::runtime_error("cannot add a JPEG XL layer");
        }
    }
    JxlEncoderCloseInput(encoder);
    QByteArray out(64 * 1024, '\0');
    auto* next = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t available = static_cast<std::size_t>(out.size());
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &available)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const qsizetype written = next - reinterpret_cast<std::uint8_t*>(out.data());
        out.resize(out.size() * 2);
        next = reinterpret_cast<std::uint8_t*>(out.data()) + written;
        available = static_cast<std::size_t>(out.size() - written);
    }
    JxlEncoderDestroy(encoder);
    if (status != JXL_ENC_SUCCESS) {
        throw std::runtime_error("cannot write a JPEG XL");
    }
    out.resize(next - reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

std::vector<std::pair<QString, QByteArray>> fuzzSeeds() {
    const QImage colour = smoothPicture(24, 16);
    QImage grey(16, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            grey.setPixel(x, y, qRgb(x * 16, x * 16, x * 16));
        }
    }
    QImage alpha = colour.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 3, qRgba(10, 20, 30, 40));
    QImage deep(12, 10, QImage::Format_RGBA64);
    deep.fill(QColor::fromRgba64(1000, 20000, 60000, 30000));
    const auto tiff = [](const QImage& image, int compression) {
        return written(image, "tiff", [&](QImageWriter& writer) { writer.setCompression(compression); });
    };
    std::vector<std::pair<QString, QByteArray>> seeds = {
        {"baseline.jpg", jpegOf(colour, false)},
        {"progressive.jpg", jpegOf(colour, true)},
        {"grey-progressive.jpg", jpegOf(grey, true)},
        {"grey-baseline.jpg", jpegOf(grey, false, 40)},
        {"progressive-declared-large.jpg", withJpegSize(jpegOf(colour, true), 4000, 3000)},
        {"scans-40.jpg", withRepeatedLastScan(jpegOf(grey, true), 40)},
        {"plain.tif", tiff(colour, 0)},
        {"lzw.tif", tiff(colour, 1)},
        {"grey.tif", tiff(grey, 0)},
        {"alpha.tif", tiff(alpha, 1)},
        {"deep.tif", tiff(deep, 0)},
        {"indexed.tif", tiff(colour.convertToFormat(QImage::Format_Indexed8), 0)},
        {"deflated-tall.tif", tallDeflatedTiff(300)},
        {"many-strips.tif", manyStripTiff(40)},
        {"plain.gif", gifOf(colour)},
        {"interlaced.gif", gifOf(colour, true)},
        {"animated.gif", gifOf(grey, false, 2)},
    };
    for (auto& seed : tgaFuzzSeeds()) {
        seeds.push_back(std::move(seed));
    }
    return seeds;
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
    // Declared far larger than their data: decoded in full within the limits,
    // then refused for the rows their data does not hold.
    const QString cutShort = QStringLiteral("Damaged picture: the data is cut short");
    std::vector<HostileCase> cases = {
        {"progressive-65500.jpg", progressive(65500, 65500), tooLarge(65500, 65500)},
        {"progressive-30000.jpg", progressive(30000, 30000), tooLarge(30000, 30000)},
        {"baseline-65500.jpg", baseline(65500, 65500), tooLarge(65500, 65500)},
        {"baseline-30000.jpg", baseline(30000, 30000), cutShort},
        {"scans-2000.jpg", manyScans(2000), tooManyScans},
        {"scans-20000.jpg", manyScans(20000), tooManyScans},
        {"scans-100.jpg", manyScans(100), {}},
        // Just within the limits: 300 scans of 99225 blocks, and 335 MB of coefficients.
        {"scans-300-grey-2520.jpg", greyScans(2520, 300), {}},
        {"progressive-grey-12952.jpg", progressiveGrey(12952), cutShort},
        {"progressive-grey-12960.jpg", progressiveGrey(12960), tooLarge(12960, 12960)},
        {"photo-6000x4000.jpg", [] { return jpegOf(smoothPicture(6000, 4000), false, 90); }, {}},
        {"photo-6000x4000-progressive.jpg", [] { return jpegOf(smoothPicture(6000, 4000), true, 90); }, {}},
        {"tall-1x60000000.tif", [] { return tallDeflatedTiff(60'000'000); }, tooLarge(1, 60'000'000)},
        {"strips-4194304.tif", [] { return manyStripTiff(4'194'304); }, tooLarge(1, 4'194'304)},
        // Few bytes for many pixels: decoded only as far as the pixels' cost allows, whatever the bytes.
        {"rle8-8192.bmp", [] { return emptyRle8Bitmap(8192, 8192); }, {}},
        {"rle8-4096.bmp", [] { return emptyRle8Bitmap(4096, 4096); }, {}},
        {"sixteen-6000.png", [] { return sixteenBitPicture(6000, 6000, "png"); }, {}},
        // A chunk declaring 800 MB in a file of a few hundred bytes: libpng would allocate it all.
        {"chunk-800mb.png",
         [] {
             const QByteArray png = written(smoothPicture(16, 16), "png", {});
             return png.left(33) + QByteArray("\x32\0\0\0iTXtTitle", 13) + png.mid(33);
         },
         QStringLiteral("Damaged picture: the data is cut short")},
        // Real pictures that compress that well: an A4 page at 600 dpi in 50 KB, a sky in 16 bits.
        {"page-4960x7016.png", [] { return written(scannedPage(4960, 7016), "png", {}); }, {}},
        {"sky-6000x4000-16.png", [] { return written(skyGradient(6000, 4000), "png", {}); }, {}},
        {"sixteen-3000.png", [] { return sixteenBitPicture(3000, 3000, "png"); }, {}},
        {"sixteen-6000.tif", [] { return sixteenBitPicture(6000, 6000, "tiff"); }, {}},
        {"canvas-20000.webp", [] { return webpOf(smoothPicture(16, 16), 20000, 20000, 1); }, tooLarge(20000, 20000)},
        {"frames-20000.webp", [] { return webpOf(smoothPicture(16, 16), 64, 64, 20000); },
         QStringLiteral("Damaged picture: too many frames")},
        {"frames-2000.webp", [] { return webpOf(smoothPicture(16, 16), 64, 64, 2000); }, {}},
        {"photo-6000x4000.webp",
         [] { return written(smoothPicture(6000, 4000), "webp", [](QImageWriter& w) { w.setQuality(90); }); }, {}},
        {"ispe-65535.heic", [] { return heifHeaders(65535, 65535); }, tooLarge(65535, 65535)},
        {"tiles-10000.heic", [] { return heifHeaders(6400, 6400, 10000, 64, 64); },
         QStringLiteral("Damaged picture: too many tiles")},
        {"tiles-4-of-16384.heic", [] { return heifHeaders(128, 128, 4, 16384, 16384); },
         QStringLiteral("Damaged picture: tiles too large")},
        {"size-65536.jxl", [] { return jxlHeader(65536, 65536); }, tooLarge(65536, 65536)},
        {"size-1x100000000.jxl", [] { return jxlHeader(1, 100'000'000); }, tooLarge(1, 100'000'000)},
        {"layers-257.jxl", [] { return jxlOfLayers(257, 64); }, QStringLiteral("Damaged picture: too many layers")},
        {"layers-256.jxl", [] { return jxlOfLayers(256, 64); }, {}},
        // Small ones of each kind in largeHostileCases.
        {"com-2030.jpg", [] { return withEmptySegments(jpegOf(smoothPicture(64, 64), false), 2030, 0xFE); }, {}},
        {"app1-2049.jpg", [] { return withEmptySegments(jpegOf(smoothPicture(64, 64), false), 2049, 0xE1); },
         QStringLiteral("Damaged picture: too many segments")},
        {"entries-1025.icns", [] { return emptyIcnsEntries(1025); }, QStringLiteral("Damaged picture: too many entries")},
        {"screen-8192x8193.gif", [] { return withGifScreen(gifOf(smoothPicture(64, 64)), 8192, 8193); },
         tooLarge(8192, 8193)},
        // A header counting more entries than the file holds: those there are converted.
        {"counts-2-holds-1.ico", [] { return iconCounting(smoothPicture(64, 64), 2); }, {}},
        {"counts-65535-holds-1.ico", [] { return iconCounting(smoothPicture(64, 64), 65535); }, {}},
    };
    for (auto& c : tgaHostileCases()) {
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<HostileCase> largeHostileCases() {
    const auto segments = [](int count, quint8 marker) {
        return [=] { return withEmptySegments(jpegOf(smoothPicture(64, 64), false), count, marker); };
    };
    const QString tooManySegments = QStringLiteral("Damaged picture: too many segments");
    const QString tooManyEntries = QStringLiteral("Damaged picture: too many entries");
    return {
        {"com-100000.jpg", segments(100'000, 0xFE), tooManySegments},
        {"com-1000000.jpg", segments(1'000'000, 0xFE), tooManySegments},
        {"app1-200000.jpg", segments(200'000, 0xE1), tooManySegments},
        {"app2-200000.jpg", segments(200'000, 0xE2), tooManySegments},
        {"entries-125000.icns", [] { return emptyIcnsEntries(125'000); }, tooManyEntries},
        {"entries-1000000.icns", [] { return emptyIcnsEntries(1'000'000); }, tooManyEntries},
        {"grey-1000000x64.png",
         [] {
             QImage grey(1'000'000, 64, QImage::Format_Grayscale8);
             for (int y = 0; y < grey.height(); ++y) {
                 uchar* line = grey.scanLine(y);
                 for (int x = 0; x < grey.width(); ++x) {
                     line[x] = static_cast<uchar>((x / 1000 + y * 4) & 0xFF);
                 }
             }
             return written(grey, "png", {});
         },
         {}},
    };
}

}  // namespace hamconv::test
