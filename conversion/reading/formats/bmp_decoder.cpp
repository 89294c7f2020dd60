#include "conversion/reading/formats/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace hamconv {
namespace {

[[noreturn]] void damaged(const std::string& why) { throw BmpError("Damaged BMP file: " + why); }
[[noreturn]] void unsupported(const std::string& why) { throw BmpError("Unsupported BMP file: " + why); }

// Little-endian reads, every one checked against the end of the file.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool has(std::int64_t offset, std::int64_t count) const {
        return offset >= 0 && count >= 0 && offset + count <= static_cast<std::int64_t>(bytes_.size());
    }
    std::uint8_t u8(std::int64_t at) const { return bytes_[index(at, 1)]; }
    std::uint16_t u16(std::int64_t at) const {
        const std::size_t i = index(at, 2);
        return static_cast<std::uint16_t>(bytes_[i] | bytes_[i + 1] << 8);
    }
    std::uint32_t u32(std::int64_t at) const {
        const std::size_t i = index(at, 4);
        return static_cast<std::uint32_t>(bytes_[i]) | static_cast<std::uint32_t>(bytes_[i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[i + 2]) << 16 | static_cast<std::uint32_t>(bytes_[i + 3]) << 24;
    }
    std::int32_t i32(std::int64_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::span<const std::uint8_t> from(std::int64_t at) const { return bytes_.subspan(index(at, 0)); }

private:
    std::size_t index(std::int64_t at, std::int64_t count) const {
        if (!has(at, count)) {
            damaged("the file is cut short");
        }
        return static_cast<std::size_t>(at);
    }
    std::span<const std::uint8_t> bytes_;
};

// One channel of a bit-field pixel, widened so that its largest value gives 255.
class Channel {
public:
    explicit Channel(std::uint32_t mask)
        : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), largest_(mask >> shift_) {}

    bool present() const { return mask_ != 0; }
    std::uint32_t of(std::uint32_t pixel) const {
        if (!mask_) {
            return 0;
        }
        const std::uint64_t value = (pixel & mask_) >> shift_;
        return static_cast<std::uint32_t>((value * 255 + largest_ / 2) / largest_);
    }

private:
    std::uint32_t mask_;
    int shift_;
    std::uint64_t largest_;
};

constexpr std::uint32_t kOpaque = 0xFF000000u;

// Compression values. OS/2 2 headers give 3 and 4 other meanings.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t coloursUsed = 0;
    std::uint32_t size = 0;
    bool os2 = false;  // OS/2 headers: 3-byte palette entries (version 1), other compressions (version 2)
};

Header readHeader(const Bytes& file) {
    Header h;
    h.size = file.u32(14);
    if (h.size == 12) {
        h.width = file.u16(18);
        h.height = file.u16(20);
        if (file.u16(22) != 1) {
            damaged("it claims " + std::to_string(file.u16(22)) + " colour planes");
        }
        h.bitCount = file.u16(24);
        h.os2 = true;
        return h;
    }
    const bool windows = h.size == 40 || h.size == 52 || h.size == 56 || h.size == 108 || h.size == 124;
    if (!windows && (h.size < 16 || h.size > 64)) {
        damaged("its header has an unknown size of " + std::to_string(h.size) + " bytes");
    }
    if (!file.has(14, h.size)) {
        damaged("the file is cut short");
    }
    h.os2 = !windows;
    h.width = file.i32(18);
    const std::int64_t height = file.i32(22);
    h.topDown = height < 0;
    h.height = std::abs(height);
    if (file.u16(26) != 1) {
        damaged("it claims " + std::to_string(file.u16(26)) + " colour planes");
    }
    h.bitCount = file.u16(28);
    h.compression = h.size >= 20 ? file.u32(30) : kRgb;
    h.coloursUsed = h.size >= 36 ? file.u32(46) : 0;
    return h;
}

void checkHeader(const Header& h, std::int64_t maxPixels) {
    if (h.width <= 0 || h.height <= 0) {
        damaged("its size of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels is invalid");
    }
    if (h.width * h.height > maxPixels) {
        throw BmpError("Picture too large: " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                       " pixels; the limit is " + std::to_string(maxPixels >> 20) + " megapixels");
    }
    if (h.os2 && h.compression == kBitFields) {
        unsupported("Huffman compression");
    }
    if (h.os2 && h.compression == kJpeg) {
        unsupported("RLE24 compression");
    }
    if (h.compression == kJpeg || h.compression == kPng) {
        return;  // the embedded file says the rest
    }
    if (h.bitCount == 64) {
        unsupported("64 bits per pixel");
    }
    constexpr std::array kBitCounts{1, 2, 4, 8, 16, 24, 32};
    if (std::find(kBitCounts.begin(), kBitCounts.end(), h.bitCount) == kBitCounts.end()) {
        damaged("it claims " + std::to_string(h.bitCount) + " bits per pixel");
    }
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    const bool fits = h.compression == kRgb || (h.compression == kRle8 && h.bitCount == 8) ||
                      (h.compression == kRle4 && h.bitCount == 4) ||
                      ((h.compression == kBitFields || h.compression == kAlphaBitFields) &&
                       (h.bitCount == 16 || h.bitCount == 32));
    if (h.compression > kAlphaBitFields) {
        unsupported("compression method " + std::to_string(h.compression));
    }
    if (!fits) {
        damaged("its compression does not fit " + std::to_string(h.bitCount) + " bits per pixel");
    }
    if (rle && h.topDown) {
        damaged("a picture stored top row first cannot be RLE compressed");
    }
}

// Colour table of a picture with up to 8 bits per pixel; indexes past its end read as black.
std::array<std::uint32_t, 256> readPalette(const Bytes& file, const Header& h, std::int64_t start,
                                           std::uint32_t pixelsAt) {
    std::array<std::uint32_t, 256> palette;
    palette.fill(kOpaque);
    if (h.bitCount > 8) {
        return palette;  // a table beside direct colours is only a hint for displays
    }
    const std::int64_t entrySize = h.size == 12 ? 3 : 4;
    std::int64_t count = std::int64_t{1} << h.bitCount;
    if (h.coloursUsed != 0) {
        count = std::min<std::int64_t>(count, h.coloursUsed);
    }
    if (pixelsAt > start) {  // a short table ends where the pixels begin
        count = std::min<std::int64_t>(count, (pixelsAt - start) / entrySize);
    }
    count = std::min<std::int64_t>(count, (static_cast<std::int64_t>(file.size()) - start) / entrySize);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = start + i * entrySize;
        palette[static_cast<std::size_t>(i)] =
            kOpaque | std::uint32_t{file.u8(at + 2)} << 16 | std::uint32_t{file.u8(at + 1)} << 8 | file.u8(at);
    }
    return palette;
}

void decodeRle(const Bytes& file, std::uint32_t pixelsAt, const Header& h,
               const std::array<std::uint32_t, 256>& palette, BmpPicture& picture) {
    const bool rle4 = h.compression == kRle4;
    std::int64_t x = 0, y = 0;  // y counts rows from the bottom
    const auto put = [&](std::int64_t px, int index) {
        if (px < h.width && y < h.height) {
            picture.pixels[static_cast<std::size_t>((h.height - 1 - y) * h.width + px)] =
                palette[static_cast<std::size_t>(index)];
        }
    };
    // Every step reads at least two bytes, so damaged data cannot loop for ever.
    std::int64_t at = pixelsAt;
    while (file.has(at, 2) && y < h.height) {
        const int count = file.u8(at);
        const int value = file.u8(at + 1);
        at += 2;
        if (count > 0) {  // a run of one index, or of two alternating ones
            for (int i = 0; i < count; ++i) {
                put(x + i, rle4 ? (i % 2 ? value & 0x0F : value >> 4) : value);
            }
            x = std::min(x + count, h.width);
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // move right and up
            if (!file.has(at, 2)) {
                break;
            }
            x = std::min<std::int64_t>(x + file.u8(at), h.width);
            y += file.u8(at + 1);
            at += 2;
        } else {  // `value` indexes given one by one, padded to a whole 16-bit word
            const std::int64_t bytes = rle4 ? (value + 1) / 2 : value;
            if (!file.has(at, bytes)) {
                break;
            }
            for (int i = 0; i < value; ++i) {
                const int byte = file.u8(at + (rle4 ? i / 2 : i));
                put(x + i, rle4 ? (i % 2 ? byte & 0x0F : byte >> 4) : byte);
            }
            x = std::min(x + value, h.width);
            at += (bytes + 1) & ~std::int64_t{1};
        }
    }
}

void decodeRows(const Bytes& file, std::uint32_t pixelsAt, const Header& h,
                const std::array<std::uint32_t, 256>& palette, const std::array<Channel, 4>& channels,
                BmpPicture& picture) {
    const std::int64_t stride = (h.width * h.bitCount + 31) / 32 * 4;
    const std::int64_t lastRowBytes = (h.width * h.bitCount + 7) / 8;
    if (!file.has(pixelsAt, stride * (h.height - 1) + lastRowBytes)) {
        damaged("the picture data is cut short");
    }
    const auto fromFields = [&channels](std::uint32_t p) {
        const auto& [red, green, blue, alpha] = channels;
        return (alpha.present() ? alpha.of(p) : 255) << 24 | red.of(p) << 16 | green.of(p) << 8 | blue.of(p);
    };
    const std::span<const std::uint8_t> data = file.from(pixelsAt);
    for (std::int64_t row = 0; row < h.height; ++row) {
        const std::uint8_t* in = data.data() + row * stride;
        std::uint32_t* out = picture.pixels.data() + (h.topDown ? row : h.height - 1 - row) * h.width;
        for (std::int64_t x = 0; x < h.width; ++x) {
            switch (h.bitCount) {
            case 1:
            case 2:
            case 4: {
                const std::int64_t bit = x * h.bitCount;
                const int index = in[bit / 8] >> (8 - h.bitCount - bit % 8) & ((1 << h.bitCount) - 1);
                out[x] = palette[static_cast<std::size_t>(index)];
                break;
            }
            case 8: out[x] = palette[in[x]]; break;
            case 16: out[x] = fromFields(static_cast<std::uint32_t>(in[2 * x] | in[2 * x + 1] << 8)); break;
            case 24:
                out[x] = kOpaque | std::uint32_t{in[3 * x + 2]} << 16 | std::uint32_t{in[3 * x + 1]} << 8 | in[3 * x];
                break;
            default:
                out[x] = fromFields(std::uint32_t{in[4 * x]} | std::uint32_t{in[4 * x + 1]} << 8 |
                                    std::uint32_t{in[4 * x + 2]} << 16 | std::uint32_t{in[4 * x + 3]} << 24);
                break;
            }
        }
    }
}

}  // namespace

BmpPicture decodeBmp(std::span<const std::uint8_t> bytes, std::int64_t maxPixels) {
    const Bytes file(bytes);
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
        throw BmpError("Not a BMP file");
    }
    const std::uint32_t pixelsAt = file.u32(10);
    const Header h = readHeader(file);
    checkHeader(h, maxPixels);

    BmpPicture picture;
    // A version 5 header may point to a colour profile embedded in the file.
    constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
    if (h.size >= 124 && file.u32(14 + 56) == kEmbeddedProfile) {
        const std::int64_t at = 14 + std::int64_t{file.u32(14 + 112)};
        const std::int64_t size = file.u32(14 + 116);
        if (file.has(at, size)) {
            picture.iccProfile = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
        }
    }
    if (h.compression == kJpeg || h.compression == kPng) {
        if (!file.has(pixelsAt, 1)) {
            damaged("the picture data is missing");
        }
        picture.embedded = file.from(pixelsAt);
        picture.embeddedFormat = h.compression == kJpeg ? "jpeg" : "png";
        return picture;
    }

    // Bit fields follow a 40-byte header, or sit at the same place inside a longer one.
    const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    std::array<std::uint32_t, 4> masks{};
    if (fields) {
        masks = {file.u32(54), file.u32(58), file.u32(62), 0};
        if (h.compression == kAlphaBitFields || h.size >= 56) {
            masks[3] = file.u32(66);
        }
    } else if (h.bitCount == 16) {
        masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else {
        masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    }
    const std::array channels{Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])};

    std::int64_t paletteAt = 14 + std::int64_t{h.size};
    if (fields && h.size == 40) {
        paletteAt += h.compression == kAlphaBitFields ? 16 : 12;
    }
    const auto palette = readPalette(file, h, paletteAt, pixelsAt);

    picture.width = static_cast<int>(h.width);
    picture.height = static_cast<int>(h.height);
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    picture.hasAlpha = rle || channels[3].present();
    picture.pixels.assign(static_cast<std::size_t>(h.width * h.height), rle ? 0u : kOpaque);
    if (rle) {
        decodeRle(file, pixelsAt, h, palette, picture);
    } else {
        decodeRows(file, pixelsAt, h, palette, channels, picture);
    }
    return picture;
}

}  // namespace hamconv
