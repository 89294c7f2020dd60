/*
 * Builds a bootable floppy image in memory from a set of ILBM pictures. It checks the request,
 * copies the viewer to the start of a zeroed image, then reads, lays out and places one picture at
 * a time, writing its catalogue entry as it goes. The catalogue header follows once the largest
 * picture is known, and the boot block's checksum comes last, when the viewer bytes it covers are
 * in place. A refusal at any step returns a fresh result without an image, so no half-filled disk
 * gets out.
 */
#include "conversion/encoding/amiga_disk.h"

#include "conversion/encoding/amiga_display.h"
#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/ilbm_file.h"

#include <algorithm>

namespace ham {
namespace {

// Rounds up to full sectors: 513 gives 1024, while 512 and 0 stay as they are.
std::size_t wholeSectors(std::size_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes; }

// Overwrites bytes in place, the highest first, so `at + bytes` must lie within `out`. Value bits
// above that width are dropped.
void putBigAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) {
        out[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - b)));
    }
}

AmigaDisk refused(std::string problem, std::optional<std::size_t> picture = std::nullopt) {
    return {{}, 0, std::move(problem), picture};
}

}  // namespace

std::uint32_t bootBlockChecksum(std::span<const std::uint8_t> bootBlock) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= bootBlock.size(); at += 4) {
        const std::uint32_t value = bigAt(bootBlock, at, 4);
        const std::uint32_t before = sum;
        sum += value;
        // An unsigned sum smaller than before has wrapped: $FFFFFFFF + 2 gives 1, and the carry
        // makes it 2.
        if (sum < before) {
            ++sum;  // the carry comes back in at the bottom
        }
    }
    return ~sum;
}

AmigaDisk amigaDiskOf(std::span<const std::span<const std::uint8_t>> ilbms, int seconds) {
    const std::span<const std::uint8_t> viewer = amigaViewerCode();
    if (ilbms.empty()) {
        return refused("a disk needs at least one picture");
    }
    // The catalogue has room for (4096 - 3072 - 12) / 16 = 63 entries; the index reported is the
    // first picture without one.
    if (ilbms.size() > static_cast<std::size_t>(kMaxDiskPictures)) {
        return refused("a disk shows at most " + std::to_string(kMaxDiskPictures) + " pictures",
                       static_cast<std::size_t>(kMaxDiskPictures));
    }
    // 1200 seconds are 60000 frames, which still fit the catalogue's 16-bit word.
    if (seconds < 0 || seconds > kMaxDiskSeconds) {
        return refused("a picture shows for 1 to " + std::to_string(kMaxDiskSeconds) + " seconds");
    }
    AmigaDisk disk;
    disk.adf.assign(kAdfBytes, 0);
    std::vector<std::uint8_t>& adf = disk.adf;
    if (viewer.size() > kCatalogueOffset) {
        return refused("the viewer is larger than the room before the catalogue");
    }
    std::copy(viewer.begin(), viewer.end(), adf.begin());

    // `at` starts on a sector and grows by whole sectors, so each picture starts on one.
    std::size_t at = kFirstPictureOffset, largest = 0;
    for (std::size_t i = 0; i < ilbms.size(); ++i) {
        const HamIlbmReading read = readHamIlbm(ilbms[i]);
        if (!read.encoding) {
            return refused(read.problem, i);
        }
        const AmigaLayout layout = amigaLayoutOf(*read.encoding);
        if (!layout.words) {
            return refused(layout.problem, i);
        }
        const AmigaPictureWords& words = *layout.words;
        const std::vector<std::uint8_t> copper = bigEndianBytes(words.copper);
        // A lores 320 x 256 HAM6 picture without line palettes has 61440 bytes of planes and 168
        // of copper list, which round up to 121 sectors, 61952 bytes. The padding stays zero.
        const std::size_t bytes = wholeSectors(words.planes.size() + copper.size());
        if (bytes > kMaxPictureBytes) {
            return refused("its planes and copper list take " + std::to_string(bytes / 1024) +
                               " KB, more than the " + std::to_string(kMaxPictureBytes / 1024) +
                               " KB a picture may take on the disk",
                           i);
        }
        if (at + bytes > kAdfBytes) {
            return refused("it does not fit on the disk (" + std::to_string(i) + " pictures take " +
                               std::to_string(at / 1024) + " KB of its " + std::to_string(kAdfBytes / 1024) +
                               " KB, and it " + std::to_string(bytes / 1024) + " KB more)",
                           i);
        }
        std::copy(words.planes.begin(), words.planes.end(), adf.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(copper.begin(), copper.end(),
                  adf.begin() + static_cast<std::ptrdiff_t>(at + words.planes.size()));
        const std::size_t entry = kCatalogueOffset + kCatalogueHeaderBytes + i * kCatalogueEntryBytes;
        putBigAt(adf, entry, static_cast<std::uint32_t>(at), 4);
        putBigAt(adf, entry + 4, static_cast<std::uint32_t>(bytes), 4);
        // The copper list directly follows the planes, so their size is its offset.
        putBigAt(adf, entry + 8, static_cast<std::uint32_t>(words.planes.size()), 4);
        putBigAt(adf, entry + 12, static_cast<std::uint32_t>(words.display.planes), 2);
        putBigAt(adf, entry + 14, words.display.chipset == Chipset::Aga ? 1 : 0, 2);
        at += bytes;
        largest = std::max(largest, bytes);
    }
    const char magic[] = "HAMS";
    std::copy(magic, magic + 4, adf.begin() + static_cast<std::ptrdiff_t>(kCatalogueOffset));
    putBigAt(adf, kCatalogueOffset + 4, static_cast<std::uint32_t>(ilbms.size()), 2);
    putBigAt(adf, kCatalogueOffset + 6, static_cast<std::uint32_t>(seconds * kFramesASecond), 2);
    putBigAt(adf, kCatalogueOffset + 8, static_cast<std::uint32_t>(largest), 4);
    putBigAt(adf, 4, bootBlockChecksum(std::span(adf).first(kBootBlockBytes)), 4);
    disk.pictures = static_cast<int>(ilbms.size());
    return disk;
}

}  // namespace ham
