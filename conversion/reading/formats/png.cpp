#include "conversion/reading/formats/png.h"

#include "conversion/encoding/big_endian.h"
#include "conversion/memory.h"
#include "conversion/reading/byte_fields.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/tiff.h"

#include <QRgba64>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace hamconv {
namespace {

// Calls use(type, payload) for each PNG chunk, whole or as far as the file goes, until it returns false.
template <typename Use>
void forEachPngChunk(std::span<const std::uint8_t> file, Use use) {
    constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        return;
    }
    for (std::uint64_t at = 8; at + 8 <= file.size();) {
        const std::uint64_t length = bigEndian32(&file[at]);
        const std::uint32_t type = bigEndian32(&file[at + 4]);
        const std::uint64_t available = std::min<std::uint64_t>(length, file.size() - (at + 8));
        if (!use(type, file.subspan(at + 8, available))) {
            return;
        }
        at += 12 + length;
    }
}

// A 16-bit truecolour PNG with a transparent colour: Qt's reader leaves some of
// its pixels undefined, so it is read without the colour and the colour keyed here.
QImage readKeyedPng(QIODevice& device, const std::array<std::uint16_t, 3>& key) {
    QByteArray opaque = withAllBytes(device, kMaxPeekedBytes, [](std::span<const std::uint8_t> bytes) {
        const std::vector<std::uint8_t> withoutKey = pngWithoutTransparency(bytes);
        return QByteArray(reinterpret_cast<const char*>(withoutKey.data()), qsizetype(withoutKey.size()));
    });
    QBuffer buffer(&opaque);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    image = requireImage(std::move(image).convertToFormat(QImage::Format_RGBA64));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x].red() == key[0] && line[x].green() == key[1] && line[x].blue() == key[2]) {
                line[x].setAlpha(0);
            }
        }
    }
    return image;
}

// An animated PNG whose default image is not its first frame (no fcTL before
// its IDAT) shows, as APNG viewers show it, the first frame: its fdAT chunks
// read as the IDAT of a PNG with the same header and colour chunks.
std::optional<QImage> readFirstFrame(QIODevice& device) {
    QByteArray frame = withAllBytes(device, kMaxPeekedBytes, [](std::span<const std::uint8_t> bytes) {
        const std::vector<std::uint8_t> png = pngFirstFrameInstead(bytes);
        return QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    });
    if (frame.isEmpty()) {
        return std::nullopt;
    }
    QBuffer buffer(&frame);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    return reader.read();
}

std::optional<QImage> readInstead(QImageReader& reader, QSize) {
    if (std::optional<QImage> frame = readFirstFrame(*reader.device())) {
        return frame;
    }
    const auto key = withAllBytes(*reader.device(), kMaxPeekedBytes, pngSixteenBitColourKey);
    if (!key) {
        return std::nullopt;
    }
    return readKeyedPng(*reader.device(), *key);
}

// A cICP chunk says the colour before any other chunk does. Only RGB (matrix 0)
// at full range is a valid PNG's. A PNG whose gAMA is sRGB's stand-in is sRGB,
// as viewers show it, not a pure power curve.
StatedColour statedColour(std::span<const std::uint8_t> file) {
    StatedColour colour;
    colour.sRgb = pngGammaMeansSRgb(file);
    if (const auto chunk = pngCicp(file); chunk && chunk->matrix == 0 && chunk->fullRange) {
        colour.coded = CodedColour{chunk->primaries, chunk->transfer, pngDeclaredPeakNits(file)};
    }
    return colour;
}

// A chunk beside the pixels that declares more than the rest of the file
// holds: libpng would allocate all it declares (hundreds of megabytes for a
// file of a few hundred bytes) before finding the data missing. Pixel data
// (IDAT) is read as it comes; libpng says itself where it is cut short.
HeaderCheck checkPng(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    for (std::uint64_t at = 8; at + 8 <= file.size();) {
        const std::uint64_t length = bigEndian32(&file[at]);
        if (length > file.size() - at - 8 && bigEndian32(&file[at + 4]) != fourCc("IDAT")) {
            check.refusal = "Damaged picture: the data is cut short";
            break;
        }
        at += 12 + length;
    }
    return check;
}

}  // namespace

const FormatReading kPngReading = readByQtPlugin({
    .checkHeader = checkPng,
    .orientation = pngExifOrientation,
    .colour = statedColour,
    .decodeInstead = readInstead,
});

bool startsAsPng(std::span<const std::uint8_t> start) {
    return start.size() >= 8 && std::memcmp(start.data(), "\x89PNG\r\n\x1A\n", 8) == 0;
}

int pngExifOrientation(std::span<const std::uint8_t> file) {
    int orientation = 1;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("eXIf")) {
            orientation = exifOrientation(payload);
            return false;
        }
        return type != fourCc("IEND");
    });
    return orientation;
}

std::optional<PngCicp> pngCicp(std::span<const std::uint8_t> file) {
    std::optional<PngCicp> cicp;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("cICP") && payload.size() >= 4) {
            cicp = PngCicp{payload[0], payload[1], payload[2], payload[3] != 0};
            return false;
        }
        return type != fourCc("IDAT");
    });
    return cicp;
}

double pngDeclaredPeakNits(std::span<const std::uint8_t> file) {
    // Both in units of 1/10000 cd/m2, 0 for unknown: cLLi's maximum content light level first, then mDCv's
    // maximum luminance after its chromaticities.
    constexpr double kNitsPerUnit = 0.0001;
    std::uint32_t contentLight = 0, masteringPeak = 0;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("cLLi") && payload.size() >= 8) {
            contentLight = bigEndian32(payload.data());
        } else if (type == fourCc("mDCv") && payload.size() >= 24) {
            masteringPeak = bigEndian32(&payload[16]);
        }
        return type != fourCc("IDAT");
    });
    return (contentLight != 0 ? contentLight : masteringPeak) * kNitsPerUnit;
}

bool pngGammaMeansSRgb(std::span<const std::uint8_t> file) {
    // libpng's tolerances: a gAMA within 100 of sRGB's 45455 and chromaticities within 100 of sRGB's
    // (in units of 1/100000) are sRGB's.
    constexpr std::int64_t kTolerance = 100;
    constexpr std::uint32_t kSRgbChromaticities[] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    bool gamma = false;
    bool otherColour = false;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("gAMA") && payload.size() >= 4) {
            gamma = std::abs(std::int64_t{bigEndian32(payload.data())} - 45455) <= kTolerance;
        } else if (type == fourCc("cHRM") && payload.size() >= 32) {
            for (int i = 0; i < 8; ++i) {
                otherColour |= std::abs(std::int64_t{bigEndian32(&payload[4 * i])} - kSRgbChromaticities[i]) > kTolerance;
            }
        } else if (type == fourCc("cHRM") || type == fourCc("sRGB") || type == fourCc("iCCP")) {
            otherColour = true;
        }
        return type != fourCc("IDAT");
    });
    return gamma && !otherColour;
}

std::optional<std::array<std::uint16_t, 3>> pngSixteenBitColourKey(std::span<const std::uint8_t> file) {
    bool sixteenBitColour = false;
    std::optional<std::array<std::uint16_t, 3>> key;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("IHDR") && payload.size() >= 13) {
            sixteenBitColour = payload[8] == 16 && payload[9] == 2;
        } else if (type == fourCc("tRNS") && sixteenBitColour && payload.size() >= 6) {
            key = {static_cast<std::uint16_t>(bigEndian16(&payload[0])),
                   static_cast<std::uint16_t>(bigEndian16(&payload[2])),
                   static_cast<std::uint16_t>(bigEndian16(&payload[4]))};
        }
        return type != fourCc("IDAT");
    });
    return key;
}

std::vector<std::uint8_t> pngFirstFrameInstead(std::span<const std::uint8_t> file) {
    // Chunks that belong to the animation, not to a picture.
    const auto animation = [](std::uint32_t type) {
        return type == fourCc("acTL") || type == fourCc("fcTL") || type == fourCc("fdAT");
    };
    const auto put = [](std::vector<std::uint8_t>& png, std::uint32_t type, std::span<const std::uint8_t> payload) {
        const std::size_t start = png.size();
        ham::putBig(png, static_cast<std::uint32_t>(payload.size()), 4);
        ham::putBig(png, type, 4);
        png.insert(png.end(), payload.begin(), payload.end());
        // The CRC covers the type and the payload.
        const uLong crc = ::crc32(0, png.data() + start + 4, static_cast<uInt>(4 + payload.size()));
        ham::putBig(png, static_cast<std::uint32_t>(crc), 4);
    };
    std::vector<std::uint8_t> png(file.begin(), file.begin() + std::min<std::size_t>(8, file.size()));
    bool animated = false;
    bool defaultIsFrame = false;
    bool pastDefault = false;
    bool inFirstFrame = false;
    bool frameFound = false;
    bool wholeHeader = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("IHDR") && payload.size() >= 8) {
            width = bigEndian32(&payload[0]);
            height = bigEndian32(&payload[4]);
        }
        if (type == fourCc("acTL")) {
            animated = true;
        } else if (type == fourCc("fcTL")) {
            defaultIsFrame |= !pastDefault;
            // The first frame fills the whole picture; it ends where the next frame's control starts.
            inFirstFrame = !frameFound && payload.size() >= 26;
            frameFound = true;
            if (inFirstFrame) {
                wholeHeader = bigEndian32(&payload[4]) == width && bigEndian32(&payload[8]) == height &&
                              bigEndian32(&payload[12]) == 0 && bigEndian32(&payload[16]) == 0;
            }
        } else if (type == fourCc("IDAT")) {
            pastDefault = true;
        } else if (type == fourCc("fdAT") && inFirstFrame && payload.size() > 4) {
            put(png, fourCc("IDAT"), payload.subspan(4));  // after its sequence number, as IDAT holds it
        } else if (!pastDefault && !animation(type)) {
            put(png, type, payload);  // the header and the colour chunks
        }
        return !defaultIsFrame && type != fourCc("IEND");
    });
    if (!animated || defaultIsFrame || !frameFound || !wholeHeader) {
        return {};
    }
    put(png, fourCc("IEND"), {});
    return png;
}

std::vector<std::uint8_t> pngWithoutTransparency(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> opaque(file.begin(), file.begin() + std::min<std::size_t>(8, file.size()));
    std::size_t at = 8;
    forEachPngChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        // Length, type, payload and CRC; the last chunk may be cut short.
        const std::size_t end = std::min(file.size(), at + 12 + payload.size());
        if (type != fourCc("tRNS")) {
            opaque.insert(opaque.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at += 12 + bigEndian32(&file[at]);
        return at < file.size();
    });
    return opaque;
}

}  // namespace hamconv
