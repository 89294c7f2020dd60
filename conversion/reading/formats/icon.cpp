#include "conversion/reading/formats/icon.h"

#include "conversion/reading/byte_fields.h"
#include "conversion/reading/format_reading.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hamconv {
namespace {

// A hostile icon file may list thousands of entries; real ones hold a dozen or so.
constexpr int kMaxIconEntries = 64;

// Bits of colour a pixel format stores; for a colour table, the bits its size needs.
int colourBits(QImage::Format format, int colourCount) {
    if (format == QImage::Format_Indexed8 && colourCount > 0) {
        return std::bit_width(static_cast<unsigned>(colourCount - 1));
    }
    return format > QImage::Format_Invalid && format < QImage::NImageFormats
               ? QImage::toPixelFormat(format).bitsPerPixel()
               : 0;
}

struct IconEntry {
    qint64 pixels = -1;
    int bits = 0;
    bool betterThan(const IconEntry& other) const {
        return pixels != other.pixels ? pixels > other.pixels : bits > other.bits;
    }
};

// Moves the reader to the largest entry (ties: the deepest colour). Entries
// whose size the decoder cannot tell without decoding them (ICNS) are decoded;
// the chosen one is returned when it was, a null image otherwise. Only the
// first entriesPresent entries are looked at: a header may count more than the file holds.
QImage chooseLargestIconEntry(QImageReader& reader, int entriesPresent) {
    const int count = std::min({reader.imageCount(), entriesPresent, kMaxIconEntries});
    if (count <= 1) {
        return {};
    }
    int bestIndex = -1;
    IconEntry best;
    QImage bestImage;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i)) {
            break;
        }
        IconEntry entry;
        QImage decoded;
        const QSize size = reader.size();
        if (size.isValid()) {
            entry.pixels = qint64{size.width()} * size.height();
            entry.bits = colourBits(reader.imageFormat(), 0);
        } else {
            decoded = reader.read();
            if (decoded.isNull()) {
                continue;
            }
            entry.pixels = qint64{decoded.width()} * decoded.height();
            entry.bits = colourBits(decoded.format(), decoded.colorCount());
        }
        if (bestIndex < 0 || entry.betterThan(best)) {
            bestIndex = i;
            best = entry;
            bestImage = decoded;
        }
    }
    reader.jumpToImage(std::max(bestIndex, 0));
    return bestImage;
}

}  // namespace

const FormatReading kIconReading = readByQtPlugin({.checkHeader = checkIcon, .chooseEntry = chooseLargestIconEntry});

bool startsAsIco(std::span<const std::uint8_t> start) {
    return start.size() >= 4 && std::memcmp(start.data(), "\0\0\1\0", 4) == 0;
}
bool startsAsCur(std::span<const std::uint8_t> start) {
    return start.size() >= 4 && std::memcmp(start.data(), "\0\0\2\0", 4) == 0;
}
bool startsAsIcns(std::span<const std::uint8_t> start) {
    return start.size() >= 4 && std::memcmp(start.data(), "icns", 4) == 0;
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

}  // namespace hamconv
