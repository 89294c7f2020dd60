#include "conversion/reading/picture_limits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace hamconv {
namespace {

// a / b rounded up, for a >= 0 and b > 0; a + b - 1 would overflow near the largest values.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// A product that stops at the largest value rather than overflowing: header fields are hostile.
std::int64_t product(std::initializer_list<std::int64_t> factors) {
    std::int64_t result = 1;
    for (const std::int64_t factor : factors) {
        if (__builtin_mul_overflow(result, factor, &result)) {
            return INT64_MAX;
        }
    }
    return result;
}

std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// A JPEG frame's components as libjpeg lays out their blocks.
struct JpegComponent {
    int id = 0;
    int h = 1;
    int v = 1;
    std::int64_t blocks = 0;  // padded to whole MCUs, as libjpeg stores them
};

bool isFrameHeader(std::uint8_t marker) {
    // C0-CF but not DHT (C4), JPG (C8) or DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg's own progressive scripts have 6 scans for grey and 10 for colour.
constexpr int kUsualJpegScans = 16;

bool isProgressive(std::uint8_t marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

// From just past an SOS header to the marker that ends its entropy-coded data:
// FF 00 is a stuffed FF byte and FF D0-D7 a restart, both inside the scan.
std::size_t skipEntropyCodedData(std::span<const std::uint8_t> file, std::size_t at) {
    const std::size_t size = file.size();
    while (at < size) {
        const void* ff = std::memchr(file.data() + at, 0xFF, size - at);
        if (ff == nullptr) {
            return size;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - file.data());
        if (at + 1 >= size) {
            return size;
        }
        const std::uint8_t next = file[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
        } else if (next == 0xFF) {
            at += 1;  // a fill byte before a marker
        } else {
            return at;
        }
    }
    return size;
}

}  // namespace

std::string tooLargeMessage(std::int64_t width, std::int64_t height) {
    return "Picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

HeaderCheck checkJpeg(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    const std::size_t size = file.size();
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return check;
    }
    std::vector<JpegComponent> components;
    std::int64_t frameBlocks = 0;
    bool progressive = false;
    std::int64_t weight = 1;

    // The limits are checked as soon as the scans reach them, so that walking
    // a file never costs more than the file's length.
    const auto refuseIfOverLimits = [&] {
        if (check.wholeCoefficients && check.decoderBytes > kMaxDecoderBytes) {
            check.refusal = tooLargeMessage(check.width, check.height);
        } else if (check.scans > kMaxJpegScans) {
            check.refusal = "Damaged picture: too many scans";
        } else if (check.segments > kMaxJpegSegments) {
            check.refusal = "Damaged picture: too many segments";
        } else if (weight * (check.blockScans + (check.wholeCoefficients ? frameBlocks : 0)) > kMaxJpegBlockScans) {
            // Few scans that are too much work mean a picture too large for them.
            check.refusal = check.scans > kUsualJpegScans ? "Damaged picture: too many scans"
                                                          : tooLargeMessage(check.width, check.height);
        }
        return !check.refusal.empty();
    };

    std::size_t at = 2;
    while (at < size) {
        // Anything between segments is skipped, as libjpeg does; FF bytes before a marker are fill.
        while (at < size && file[at] != 0xFF) {
            ++at;
        }
        while (at < size && file[at] == 0xFF) {
            ++at;
        }
        if (at >= size) {
            break;
        }
        const std::uint8_t marker = file[at++];
        if (marker == 0xD9) {
            break;  // end of picture
        }
        // FF 00 is no marker: libjpeg skips it as garbage and reads on, and so must the walk.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a segment
        }
        if (at + 2 > size) {
            break;
        }
        const std::size_t length = bigEndian16(&file[at]);
        if (length < 2) {
            // libjpeg skips nothing for such a length and reads on after it.
            at += 2;
            continue;
        }
        ++check.segments;
        const std::uint8_t* segment = &file[at + 2];
        const std::size_t available = std::min(length - 2, size - (at + 2));
        const std::size_t next = at + length;

        if (isFrameHeader(marker) && components.empty() && available >= 6) {
            check.height = bigEndian16(segment + 1);
            check.width = bigEndian16(segment + 3);
            const std::size_t count = segment[5];
            int hMax = 1;
            int vMax = 1;
            for (std::size_t i = 0; i < count && 6 + 3 * i + 2 < available; ++i) {
                const std::uint8_t* c = segment + 6 + 3 * i;
                JpegComponent component;
                component.id = c[0];
                component.h = std::clamp(c[1] >> 4, 1, 4);
                component.v = std::clamp(c[1] & 0x0F, 1, 4);
                hMax = std::max(hMax, component.h);
                vMax = std::max(vMax, component.v);
                components.push_back(component);
            }
            const std::int64_t mcuColumns = ceilDiv(check.width, 8 * hMax);
            const std::int64_t mcuRows = ceilDiv(check.height, 8 * vMax);
            for (JpegComponent& component : components) {
                component.blocks = mcuColumns * component.h * mcuRows * component.v;
                frameBlocks += component.blocks;
            }
            progressive = isProgressive(marker);
            weight = marker >= 0xC9 ? kArithmeticBlockWeight : 1;
            // Without whole coefficients libjpeg keeps only a row of MCUs at a time, and its output rows.
            check.decoderBytes = mcuColumns * 8 * hMax * 8 * vMax * static_cast<std::int64_t>(components.size()) * 2;
        } else if (marker == 0xDA) {
            ++check.scans;
            if (!components.empty()) {
                const std::size_t inScan = available >= 1 ? segment[0] : 0;
                // A progressive picture, or one whose first scan has only some of the components, is
                // gathered whole in coefficients: 64 of 2 bytes a block.
                if (check.scans == 1 && (progressive || inScan < components.size())) {
                    check.wholeCoefficients = true;
                    check.decoderBytes = frameBlocks * 64 * 2;
                }
                for (std::size_t i = 0; i < inScan && 1 + 2 * i < available; ++i) {
                    for (const JpegComponent& component : components) {
                        if (component.id == segment[1 + 2 * i]) {
                            check.blockScans += component.blocks;
                            break;
                        }
                    }
                }
            }
            if (refuseIfOverLimits()) {
                return check;
            }
            at = skipEntropyCodedData(file, std::min(next, size));
            continue;
        }
        if (check.segments > kMaxJpegSegments && refuseIfOverLimits()) {
            return check;
        }
        at = next;
    }
    refuseIfOverLimits();
    return check;
}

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

}  // namespace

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

HeaderCheck checkIcon(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    const std::size_t size = file.size();
    if (size >= 8 && std::memcmp(file.data(), "icns", 4) == 0) {
        // Blocks of a 4-byte type and a 4-byte length that counts the block's header too.
        for (std::size_t at = 8; at + 8 <= size;) {
            const std::size_t length = bigEndian16(&file[at + 4]) << 16 | bigEndian16(&file[at + 6]);
            if (length < 8) {
                break;
            }
            if (++check.entries > kMaxIconFileEntries) {
                check.refusal = "Damaged picture: too many entries";
                return check;
            }
            at += length;
        }
        return check;
    }
    // ICO and CUR: a 6-byte header whose last field counts the 16-byte entries
    // that follow it, each ending with its data's size and place in the file.
    // Past the entries really there, a count too large reads the first data as entries.
    const auto little32 = [&](std::size_t at) {
        return std::uint64_t{file[at + 3]} << 24 | std::uint64_t{file[at + 2]} << 16 |
               std::uint64_t{file[at + 1]} << 8 | file[at];
    };
    const std::size_t declared = size >= 6 ? (std::uint32_t{file[5]} << 8 | file[4]) : 0;
    for (std::size_t i = 0; i < declared && 6 + 16 * (i + 1) <= size; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::uint64_t bytes = little32(entry + 8);
        const std::uint64_t at = little32(entry + 12);
        if (bytes == 0 || at > size || bytes > size - at) {
            break;
        }
        ++check.entries;
    }
    return check;
}

HeaderCheck checkGif(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() >= 10 && std::memcmp(file.data(), "GIF", 3) == 0) {
        check.width = std::uint32_t{file[7]} << 8 | file[6];
        check.height = std::uint32_t{file[9]} << 8 | file[8];
    }
    return check;
}

HeaderCheck checkBmp(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') {
        return check;
    }
    const auto u16 = [&](std::size_t at) { return std::uint32_t{file[at + 1]} << 8 | file[at]; };
    const auto i32 = [&](std::size_t at) { return static_cast<std::int32_t>(u16(at + 2) << 16 | u16(at)); };
    if (i32(14) == 12) {
        check.width = u16(18);
        check.height = u16(20);
    } else {
        check.width = std::abs(std::int64_t{i32(18)});
        check.height = std::abs(std::int64_t{i32(22)});
    }
    return check;
}

}  // namespace hamconv
