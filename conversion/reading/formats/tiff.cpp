#include "conversion/reading/formats/tiff.h"

#include "conversion/reading/byte_fields.h"
#include "conversion/reading/format_reading.h"

#include <algorithm>
#include <cstring>

namespace hamconv {
namespace {

// Reads a TIFF in the byte order its header gives.
class TiffBytes {
public:
    TiffBytes(std::span<const std::uint8_t> file, bool bigEndian) : file_(file), bigEndian_(bigEndian) {}

    bool has(std::uint64_t at, std::uint64_t bytes) const { return at <= file_.size() && bytes <= file_.size() - at; }
    std::uint32_t u16(std::uint64_t at) const {
        const std::uint8_t* p = file_.data() + at;
        return bigEndian_ ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
    }
    std::uint32_t u32(std::uint64_t at) const {
        return bigEndian_ ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    }
    std::uint64_t u64(std::uint64_t at) const {
        return bigEndian_ ? std::uint64_t{u32(at)} << 32 | u32(at + 4) : std::uint64_t{u32(at + 4)} << 32 | u32(at);
    }

private:
    std::span<const std::uint8_t> file_;
    bool bigEndian_;
};

// Bytes of one value of a TIFF integer type: BYTE, SHORT, LONG, SBYTE, SSHORT,
// SLONG, IFD, LONG8, SLONG8, IFD8; 0 for the others.
std::uint64_t integerTypeBytes(std::uint32_t type) {
    switch (type) {
    case 1: case 6: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 13: return 4;
    case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

}  // namespace

const FormatReading kTiffReading = readByQtPlugin({.checkHeader = checkTiff});

bool startsAsTiff(std::span<const std::uint8_t> start) {
    return start.size() >= 2 && ((start[0] == 'I' && start[1] == 'I') || (start[0] == 'M' && start[1] == 'M'));
}

HeaderCheck checkTiff(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
        return check;
    }
    const TiffBytes bytes(file, file[0] == 'M');
    // Classic TIFF has 32-bit offsets and 12-byte entries; BigTIFF, which Qt reads too, 64-bit and 20.
    const bool big = bytes.u16(2) == 43;
    if (!(bytes.u16(2) == 42 || (big && file.size() >= 16 && bytes.u16(4) == 8))) {
        return check;
    }
    const std::uint64_t directory = big ? bytes.u64(8) : bytes.u32(4);
    const std::uint64_t countBytes = big ? 8 : 2;
    const std::uint64_t entryBytes = big ? 20 : 12;
    const std::uint64_t valueBytes = big ? 8 : 4;
    if (!bytes.has(directory, countBytes)) {
        return check;
    }
    const std::uint64_t entries = big ? bytes.u64(directory) : bytes.u16(directory);

    std::int64_t samples = 1;
    std::int64_t bitsPerSample = 1;
    std::int64_t rowsPerStrip = 0;
    std::int64_t tileWidth = 0;
    std::int64_t tileHeight = 0;
    bool planar = false;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = directory + countBytes + entryBytes * i;
        if (!bytes.has(entry, entryBytes)) {
            break;
        }
        const std::uint32_t tag = bytes.u16(entry);
        const std::uint32_t type = bytes.u16(entry + 2);
        const std::uint64_t count = big ? bytes.u64(entry + 4) : bytes.u32(entry + 4);
        const std::uint64_t field = entry + (big ? 12 : 8);
        // The first value. libtiff takes a size from any integer type, signed ones too
        // when not negative, so every one is read here.
        const std::uint64_t size = integerTypeBytes(type);
        if (size == 0 || count == 0) {
            continue;
        }
        const std::uint64_t at = count * size <= valueBytes ? field : (big ? bytes.u64(field) : bytes.u32(field));
        if (!bytes.has(at, size)) {
            continue;
        }
        std::uint64_t read = size == 1 ? file[at] : size == 2 ? bytes.u16(at) : size == 4 ? bytes.u32(at) : bytes.u64(at);
        const bool isSigned = type == 6 || type == 8 || type == 9 || type == 17;
        if (isSigned && (read >> (8 * size - 1) & 1) != 0) {
            read = 0;  // negative
        }
        const auto value = static_cast<std::int64_t>(std::min<std::uint64_t>(read, INT64_MAX));
        switch (tag) {
        case 256: check.width = value; break;
        case 257: check.height = value; break;
        case 258: bitsPerSample = std::max<std::int64_t>(1, value); break;
        case 277: samples = std::max<std::int64_t>(1, value); break;
        case 278: rowsPerStrip = value; break;
        case 284: planar = value == 2; break;
        case 322: tileWidth = value; break;
        case 323: tileHeight = value; break;
        default: break;
        }
    }
    if (check.width <= 0 || check.height <= 0) {
        return check;
    }

    // Every strip or tile costs a read; a planar picture has one set for each sample.
    const std::int64_t planes = planar ? samples : 1;
    const std::int64_t sampleBytes = ceilDiv(bitsPerSample, 8);
    std::int64_t strips = 0;
    std::int64_t bufferBytes = 0;
    if (tileWidth > 0 && tileHeight > 0) {
        strips = product({ceilDiv(check.width, tileWidth), ceilDiv(check.height, tileHeight), planes});
        // A tile may be declared larger than the whole picture, and its buffer is that large.
        bufferBytes = product({tileWidth, tileHeight, planar ? 1 : samples, sampleBytes});
    } else {
        const std::int64_t rows = rowsPerStrip > 0 ? std::min(rowsPerStrip, check.height) : check.height;
        strips = product({ceilDiv(check.height, rows), planes});
        bufferBytes = product({check.width, rows, planar ? 1 : samples, sampleBytes});
    }
    check.decoderBytes = bufferBytes;
    if (check.height > kMaxTiffRows || strips > kMaxTiffStrips) {
        check.refusal = tooLargeMessage(check.width, check.height);
    } else if (tileWidth > 0 && tileHeight > 0 && bufferBytes > kMaxDecoderBytes) {
        // A strip is never larger than the picture, which Qt's own limit bounds; a tile can be.
        check.refusal = "Damaged picture: tiles too large";
    }
    return check;
}

int exifOrientation(std::span<const std::uint8_t> exif) {
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) {
        exif = exif.subspan(6);  // some writers keep the JPEG's APP1 prefix
    }
    if (exif.size() < 8 || !((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) {
        return 1;
    }
    const TiffBytes bytes(exif, exif[0] == 'M');
    const std::uint64_t directory = bytes.u32(4);
    if (bytes.u16(2) != 42 || !bytes.has(directory, 2)) {
        return 1;
    }
    const std::uint32_t entries = bytes.u16(directory);
    for (std::uint32_t i = 0; i < entries && bytes.has(directory + 2 + 12 * i, 12); ++i) {
        const std::uint64_t entry = directory + 2 + 12 * i;
        if (bytes.u16(entry) == 0x0112 && bytes.u16(entry + 2) == 3) {
            const std::uint32_t orientation = bytes.u16(entry + 8);
            return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
        }
    }
    return 1;
}

}  // namespace hamconv
