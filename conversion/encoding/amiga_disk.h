#pragma once
// A double-density Amiga floppy image (ADF) that boots into a slideshow of
// HAM6 and HAM8 ILBM pictures. Our viewer (amiga_viewer.s) is its boot block
// and the code after it; the disk holds each picture as the layout code makes
// it (amiga_display.h), read from the disk when it is next.
//
// The disk, in 512-byte sectors from the start:
//   bytes 0-1023     the boot block: "DOS\0", its checksum, root block 880, the viewer;
//   up to 3071       the rest of the viewer;
//   3072-4095        the catalogue (big-endian): "HAMS", the pictures (word), the
//                    vertical blanks each shows, 0 for until a press (word), the
//                    largest picture's bytes (long); then per picture 16 bytes:
//                    its offset on the disk, its bytes (whole sectors), the copper
//                    list's offset in them (longs), its planes, 1 if it needs AGA (words);
//   4096 on          the pictures, each from a sector's start: its planes one after
//                    another in fetch order, then its copper list, whose plane
//                    slots hold offsets from the planes' start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ham {

inline constexpr std::size_t kSectorBytes = 512;
inline constexpr std::size_t kAdfBytes = 80 * 2 * 11 * kSectorBytes;  // 880 KB
inline constexpr std::size_t kBootBlockBytes = 1024;
inline constexpr std::size_t kCatalogueOffset = 3072;
inline constexpr std::size_t kFirstPictureOffset = 4096;
inline constexpr std::size_t kCatalogueHeaderBytes = 12;
inline constexpr std::size_t kCatalogueEntryBytes = 16;
inline constexpr int kMaxDiskPictures =
    static_cast<int>((kFirstPictureOffset - kCatalogueOffset - kCatalogueHeaderBytes) / kCatalogueEntryBytes);
inline constexpr int kMaxDiskSeconds = 1200;  // the catalogue counts PAL frames in a word
inline constexpr int kFramesASecond = 50;
// Two pictures are held at once (one shown, the next loading) in chip memory.
// The largest a 512 KB machine (no AGA) shows, a lores HAM6 picture, takes 80
// KB; a hires HAM8 one, on AGA with its 2 MB, up to 210 KB.
inline constexpr std::size_t kMaxPictureBytes = 224 * 1024;

// The viewer's code, assembled at build time (amiga_viewer_code.cpp).
std::span<const std::uint8_t> amigaViewerCode();

// The boot block checksum: the longs summed with each carry added back in, inverted.
std::uint32_t bootBlockChecksum(std::span<const std::uint8_t> bootBlock);

struct AmigaDisk {
    std::vector<std::uint8_t> adf;
    int pictures = 0;
    // Why the disk cannot be made, and the picture (its index) it is about, if any.
    std::string problem;
    std::optional<std::size_t> problemPicture;
};

// The disk of the ILBM pictures, each shown `seconds` (0: until a press). A
// picture that is not a HAM6 or HAM8 ILBM, or that the display cannot show,
// or that does not fit on the disk, is refused with the reason.
AmigaDisk amigaDiskOf(std::span<const std::span<const std::uint8_t>> ilbms, int seconds);

}  // namespace ham
