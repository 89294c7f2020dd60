#include "conversion/reading/formats/tga_decoder.h"

#include "conversion/reading/picture_limits.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace hamconv {
namespace {

[[noreturn]] void damaged(const std::string& why) { throw TgaError("Damaged TGA file: " + why); }
[[noreturn]] void unsupported(const std::string& why) { throw TgaError("Unsupported TGA file: " + why); }
[[noreturn]] void cutShort() { throw TgaError("Damaged picture: the data is cut short"); }

constexpr std::size_t kTgaHeaderSize = 18;
constexpr std::uint32_t kOpaque = 0xFF000000u;

// The kinds of pixels an image type holds; 8 more is the same kind run-length coded.
enum Kind { kNoPicture = 0, kColourMapped = 1, kTrueColour = 2, kGrey = 3 };
constexpr int kRunLengthCoded = 8;

// The TGA 2.0 footer: where the extension area is, then a signature.
constexpr std::size_t kFooterSize = 26;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // with its terminating zero, the last 18 bytes
constexpr std::size_t kExtensionAreaSize = 495;

std::uint32_t u16(std::span<const std::uint8_t> file, std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8;
}

std::uint32_t u32(std::span<const std::uint8_t> file, std::size_t at) {
    return u16(file, at) | u16(file, at + 2) << 16;
}

struct Header {
    int idLength = 0;
    int colourMapType = 0;
    int imageType = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    int width = 0;
    int height = 0;
    int pixelBits = 0;
    int alphaBits = 0;         // bits of each pixel that are not colour
    bool rightToLeft = false;  // the first pixel of a row is its rightmost
    bool topDown = false;      // the first row is the top one

    int kind() const { return imageType & ~kRunLengthCoded; }
    bool runLengthCoded() const { return (imageType & kRunLengthCoded) != 0; }
    int mapEntryBytes() const { return (mapEntryBits + 7) / 8; }
    // The image ID, then the colour map, which a picture of true colours may carry as a hint.
    std::size_t mapAt() const { return kTgaHeaderSize + static_cast<std::size_t>(idLength); }
    std::size_t pixelsAt() const {
        return mapAt() + (colourMapType == 1 ? static_cast<std::size_t>(mapLength) * mapEntryBytes() : 0);
    }
};

Header readHeader(std::span<const std::uint8_t> file) {
    if (file.size() < kTgaHeaderSize) {
        cutShort();
    }
    Header h;
    h.idLength = file[0];
    h.colourMapType = file[1];
    h.imageType = file[2];
    h.mapFirst = static_cast<int>(u16(file, 3));
    h.mapLength = static_cast<int>(u16(file, 5));
    h.mapEntryBits = file[7];
    h.width = static_cast<int>(u16(file, 12));
    h.height = static_cast<int>(u16(file, 14));
    h.pixelBits = file[16];
    h.alphaBits = file[17] & 0x0F;
    h.rightToLeft = (file[17] & 0x10) != 0;
    h.topDown = (file[17] & 0x20) != 0;
    return h;
}

void checkHeader(const Header& h) {
    if (h.colourMapType > 1) {
        damaged("it claims colour map type " + std::to_string(h.colourMapType));
    }
    if (h.imageType == kNoPicture) {
        damaged("it holds no picture");
    }
    if (h.imageType == 32 || h.imageType == 33) {
        unsupported("Huffman and delta compression");
    }
    const int kind = h.kind();
    if (h.imageType > 11 || kind < kColourMapped || kind > kGrey) {
        damaged("it claims image type " + std::to_string(h.imageType));
    }
    if (kind == kColourMapped) {
        if (h.colourMapType != 1) {
            damaged("its colour-mapped picture has no colour map");
        }
        if (h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 && h.mapEntryBits != 32) {
            damaged("it claims colour map entries of " + std::to_string(h.mapEntryBits) + " bits");
        }
    }
    const int b = h.pixelBits;
    const bool fits = kind == kColourMapped ? b == 8 || b == 16
                      : kind == kTrueColour ? b == 15 || b == 16 || b == 24 || b == 32
                                            : b == 8 || b == 16;
    if (!fits) {
        damaged("it claims " + std::to_string(b) + " bits per pixel");
    }
    if (h.width == 0 || h.height == 0) {
        damaged("its size of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                " pixels is invalid");
    }
}

// 5 bits widened so that 31 gives 255.
std::uint32_t widened(std::uint32_t v) { return (v * 255 + 15) / 31; }

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// A colour as stored in 15, 16, 24 or 32 bits, little-endian blue first; the
// top bit of 16 or the last byte of 32 is alpha where the picture has alpha.
std::uint32_t colourOf(const std::uint8_t* p, int bits, bool alpha) {
    switch (bits) {
    case 15:
    case 16: {
        const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
        return argb(alpha && bits == 16 && !(v & 0x8000) ? 0 : 255, widened(v >> 10 & 31), widened(v >> 5 & 31),
                    widened(v & 31));
    }
    case 24: return argb(255, p[2], p[1], p[0]);
    default: return argb(alpha ? p[3] : 255, p[2], p[1], p[0]);
    }
}

// How one stored pixel becomes a colour.
class PixelReader {
public:
    PixelReader(const Header& h, bool alpha, std::vector<std::uint32_t> map)
        : kind_(h.kind()), bits_(h.pixelBits), alpha_(alpha), mapFirst_(h.mapFirst), map_(std::move(map)) {}

    std::size_t bytes() const { return static_cast<std::size_t>(bits_ + 7) / 8; }

    std::uint32_t operator()(const std::uint8_t* p) const {
        switch (kind_) {
        case kColourMapped: {
            const std::uint32_t index = bits_ == 8 ? p[0] : std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
            // An index outside the map is black.
            const std::uint32_t entry = index - static_cast<std::uint32_t>(mapFirst_);
            return entry < map_.size() ? map_[entry] : kOpaque;
        }
        case kGrey: return argb(bits_ == 16 && alpha_ ? p[1] : 255, p[0], p[0], p[0]);
        default: return colourOf(p, bits_, alpha_);
        }
    }

private:
    int kind_;
    int bits_;
    bool alpha_;
    int mapFirst_;
    std::vector<std::uint32_t> map_;
};

// What a TGA 2.0 extension area says the alpha bits are, or -1 without one.
enum AttributesType { kNoAlpha = 0, kUndefinedToIgnore = 1, kUndefinedToKeep = 2, kAlpha = 3, kPremultiplied = 4 };
int attributesTypeOf(std::span<const std::uint8_t> file) {
    if (!recognisedAsTga(file)) {
        return -1;
    }
    const std::size_t end = file.size() - kFooterSize;
    const std::size_t at = u32(file, end);
    if (at == 0 || at > end || end - at < kExtensionAreaSize || u16(file, at) != kExtensionAreaSize) {
        return -1;
    }
    return file[at + kExtensionAreaSize - 1];
}

// 16-bit colours have alpha where the header counts an alpha bit; 32-bit ones
// always, as not every writer counts theirs.
TgaPicture::Alpha alphaOf(const Header& h, int attributesType) {
    const int storedBits = h.kind() == kColourMapped ? h.mapEntryBits : h.pixelBits;
    if ((storedBits != 32 && (h.alphaBits == 0 || storedBits != 16)) ||
        (attributesType >= kNoAlpha && attributesType <= kUndefinedToKeep)) {
        return TgaPicture::Alpha::None;
    }
    return attributesType == kPremultiplied ? TgaPicture::Alpha::Premultiplied : TgaPicture::Alpha::Straight;
}

std::vector<std::uint32_t> readColourMap(std::span<const std::uint8_t> file, const Header& h, bool alpha) {
    std::vector<std::uint32_t> map;
    if (h.kind() != kColourMapped) {
        return map;
    }
    const std::size_t entryBytes = static_cast<std::size_t>(h.mapEntryBytes());
    if (file.size() < h.pixelsAt()) {
        cutShort();
    }
    map.reserve(static_cast<std::size_t>(h.mapLength));
    for (std::size_t at = h.mapAt(); at < h.pixelsAt(); at += entryBytes) {
        map.push_back(colourOf(file.data() + at, h.mapEntryBits, alpha));
    }
    return map;
}

// Fills pixels in the order they are stored. A run that goes on past the last
// pixel is cut there; data that ends before it is damage.
void decodeRunLength(std::span<const std::uint8_t> file, std::size_t at, const PixelReader& read,
                     std::vector<std::uint32_t>& pixels) {
    const std::size_t bytes = read.bytes();
    std::size_t done = 0;
    // Every packet takes at least one byte and gives at least one pixel.
    while (done < pixels.size()) {
        if (at >= file.size()) {
            cutShort();
        }
        const std::uint8_t packet = file[at++];
        const std::size_t count = std::min<std::size_t>((packet & 0x7F) + 1, pixels.size() - done);
        const bool run = (packet & 0x80) != 0;
        const std::size_t stored = run ? bytes : count * bytes;
        if (file.size() - at < stored) {
            cutShort();
        }
        if (run) {
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(done), count, read(file.data() + at));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                pixels[done + i] = read(file.data() + at + i * bytes);
            }
        }
        at += stored;
        done += count;
    }
}

// The least data that holds count pixels: with run-length coding, packets of
// 128 equal pixels. Data shorter than this is refused before the pixels are allocated.
std::size_t leastDataBytes(bool runLengthCoded, std::size_t pixelBytes, std::size_t count) {
    return runLengthCoded ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
}

void decodeUncompressed(std::span<const std::uint8_t> file, std::size_t at, const PixelReader& read,
                        std::vector<std::uint32_t>& pixels) {
    const std::size_t bytes = read.bytes();
    const std::uint8_t* in = file.data() + at;
    for (std::uint32_t& pixel : pixels) {
        pixel = read(in);
        in += bytes;
    }
}

// Turns pixels from the order they are stored in to rows from the top, each from the left.
void putUpright(const Header& h, std::vector<std::uint32_t>& pixels) {
    const auto row = [&](int y) { return pixels.begin() + static_cast<std::ptrdiff_t>(y) * h.width; };
    if (!h.topDown) {
        for (int y = 0; y < h.height / 2; ++y) {
            std::swap_ranges(row(y), row(y + 1), row(h.height - 1 - y));
        }
    }
    if (h.rightToLeft) {
        for (int y = 0; y < h.height; ++y) {
            std::reverse(row(y), row(y + 1));
        }
    }
}

}  // namespace

bool startsAsTga(std::span<const std::uint8_t> file) {
    try {
        checkHeader(readHeader(file));
        return true;
    } catch (const TgaError&) {
        return false;
    }
}

bool recognisedAsTga(std::span<const std::uint8_t> file) {
    return file.size() >= kTgaHeaderSize + kFooterSize &&
           std::memcmp(file.data() + file.size() - sizeof kFooterSignature, kFooterSignature,
                       sizeof kFooterSignature) == 0 &&
           startsAsTga(file);
}

TgaSize readTgaSize(std::span<const std::uint8_t> file, std::int64_t maxPixels) {
    const Header h = readHeader(file);
    checkHeader(h);
    if (std::int64_t{h.width} * h.height > maxPixels) {
        throw TgaError(tooLargeMessage(h.width, h.height));
    }
    return {h.width, h.height};
}

TgaPicture decodeTga(std::span<const std::uint8_t> file, std::int64_t maxPixels) {
    const TgaSize size = readTgaSize(file, maxPixels);
    const Header h = readHeader(file);
    TgaPicture picture;
    picture.width = size.width;
    picture.height = size.height;
    const int attributesType = attributesTypeOf(file);
    picture.alpha = alphaOf(h, attributesType);
    const bool alpha = picture.alpha != TgaPicture::Alpha::None;
    const PixelReader read(h, alpha, readColourMap(file, h, alpha));

    const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    if (file.size() < h.pixelsAt() ||
        file.size() - h.pixelsAt() < leastDataBytes(h.runLengthCoded(), read.bytes(), count)) {
        cutShort();
    }
    picture.pixels.resize(count);
    if (h.runLengthCoded()) {
        decodeRunLength(file, h.pixelsAt(), read, picture.pixels);
    } else {
        decodeUncompressed(file, h.pixelsAt(), read, picture.pixels);
    }
    putUpright(h, picture.pixels);
    // Many writers fill alpha they do not use with 0: a picture that would be
    // wholly transparent is taken to have no alpha, unless the file says it is meant.
    if (picture.alpha != TgaPicture::Alpha::None && attributesType != kAlpha && attributesType != kPremultiplied &&
        std::none_of(picture.pixels.begin(), picture.pixels.end(), [](std::uint32_t p) { return p >> 24 != 0; })) {
        picture.alpha = TgaPicture::Alpha::None;
        for (std::uint32_t& p : picture.pixels) {
            p |= kOpaque;
        }
    }
    if (picture.alpha == TgaPicture::Alpha::Premultiplied) {
        // No channel may exceed its alpha in premultiplied colours.
        for (std::uint32_t& p : picture.pixels) {
            const std::uint32_t a = p >> 24;
            p = argb(a, std::min(a, p >> 16 & 0xFF), std::min(a, p >> 8 & 0xFF), std::min(a, p & 0xFF));
        }
    }
    return picture;
}

}  // namespace hamconv
