// Reading IFF pictures of every kind ilbm_file.h lists into the colours shown.
#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/palette_changes.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace ham {
namespace {

constexpr std::size_t kBmhdSize = 20;
constexpr std::size_t kDgblSize = 8;
constexpr std::size_t kDlocSize = 8;

// BMHD packings.
constexpr int kUnpacked = 0;
constexpr int kByteRun1 = 1;
constexpr int kVerticalWords = 2;  // Atari ST programs': a VDAT chunk a plane
constexpr int kColourRuns = 4;     // RGB8's and RGBN's runs of colours
constexpr int kMaskPlane = 1;      // masking: a mask line follows each row's plane lines

// DEEP's element types, and the most elements a pixel that are read.
constexpr int kDeepRed = 1, kDeepGreen = 2, kDeepBlue = 3, kDeepAlpha = 4;
constexpr std::uint32_t kMaxDeepElements = 8;

IlbmReading refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

using Bytes = std::span<const std::uint8_t>;

// The chunks a picture is read from, as one walk finds them up to its pixels.
struct Chunks {
    std::string_view type;
    std::optional<Bytes> bmhd, cmap, camg, dgbl, dpel, dloc, pixels;
    PaletteChangeChunks paletteChanges;
};

// What the header chunks say.
struct Header {
    FrameSize size{0, 0};
    PixelAspect pixelAspect;
    int planes = 0;
    int masking = 0;
    int compression = 0;
};

PixelAspect aspectOf(int x, int y) { return x > 0 && y > 0 ? PixelAspect{x, y} : PixelAspect{}; }

std::string packedUnknown(int compression) {
    return "its pixels are packed in an unknown way (" + std::to_string(compression) + ")";
}

std::string bmhdHeader(const Chunks& chunks, Header& header) {
    if (!chunks.bmhd || chunks.bmhd->size() < kBmhdSize) {
        return chunks.bmhd ? "its BMHD header is too short" : "it has no BMHD header";
    }
    const Bytes bmhd = *chunks.bmhd;
    header.size = {static_cast<int>(bigAt(bmhd, 0, 2)), static_cast<int>(bigAt(bmhd, 2, 2))};
    header.planes = bmhd[8];
    header.masking = bmhd[9];
    header.compression = bmhd[10];
    header.pixelAspect = aspectOf(bmhd[14], bmhd[15]);
    return {};
}

// DEEP: a DGBL (display size, packing, pixel aspect), then for each picture
// a DLOC (its size and place on the display) before its DBOD.
std::string deepHeader(const Chunks& chunks, Header& header) {
    if (!chunks.dgbl || chunks.dgbl->size() < kDgblSize) {
        return chunks.dgbl ? "its DGBL header is too short" : "it has no DGBL header";
    }
    const Bytes dgbl = *chunks.dgbl;
    header.size = {static_cast<int>(bigAt(dgbl, 0, 2)), static_cast<int>(bigAt(dgbl, 2, 2))};
    header.compression = static_cast<int>(bigAt(dgbl, 4, 2));
    header.pixelAspect = aspectOf(dgbl[6], dgbl[7]);
    if (chunks.dloc) {
        if (chunks.dloc->size() < kDlocSize) {
            return "its DLOC chunk is too short";
        }
        header.size = {static_cast<int>(bigAt(*chunks.dloc, 0, 2)), static_cast<int>(bigAt(*chunks.dloc, 2, 2))};
    }
    return {};
}

// ByteRun1 or nothing: the bytes that many pixels' data takes, or nothing if they are not there.
std::optional<std::vector<std::uint8_t>> unpacked(Bytes packed, int compression, std::size_t size) {
    if (compression == kByteRun1) {
        std::vector<std::uint8_t> out(size);
        return unpackByteRun1(packed, out) ? std::optional(std::move(out)) : std::nullopt;
    }
    if (packed.size() < size) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
}

std::string notUnpacking(std::string_view chunk) {
    return "its " + std::string(chunk) + " does not unpack to the size its header declares (cut short or overrunning)";
}

// Planes unpacked, each row's line of a plane rowBytes long: interleaved by
// row (ILBM: a row's planes, then its mask), or plane after plane (ACBM, VDAT).
struct Planes {
    std::vector<std::uint8_t> bytes;
    std::size_t rowBytes = 0;
    std::size_t linesARow = 0;  // interleaved: the planes and the mask
    std::size_t height = 0;
    bool interleaved = true;
    const std::uint8_t* line(std::size_t plane, std::size_t y) const {
        return &bytes[(interleaved ? y * linesARow + plane : plane * height + y) * rowBytes];
    }
};

std::size_t rowBytesOf(int width) { return static_cast<std::size_t>((width + 15) / 16) * 2; }

// One plane packed in a VDAT chunk: a word counting the command bytes and
// itself, the commands, then data words. The plane is filled a column of 16
// pixels (one word) at a time, top to bottom. Command 0 copies as many words
// as the next data word says, 1 repeats the word after that count, a negative
// one copies its negation's count of words, any other repeats the next word
// that many times.
std::string unpackVdat(Bytes vdat, std::span<std::uint8_t> plane, std::size_t rowBytes, std::size_t height) {
    const std::size_t words = rowBytes / 2 * height;
    if (vdat.size() < 2 || bigAt(vdat, 0, 2) < 2 || bigAt(vdat, 0, 2) > vdat.size()) {
        return "a VDAT chunk's commands run past its end";
    }
    const std::size_t commandsEnd = bigAt(vdat, 0, 2);
    std::size_t command = 2, data = commandsEnd, filled = 0;
    const auto nextWord = [&](std::uint32_t& word) {
        if (data + 2 > vdat.size()) {
            return false;
        }
        word = bigAt(vdat, data, 2);
        data += 2;
        return true;
    };
    const std::string cutShort = "a VDAT chunk's data ends before its commands do";
    while (filled < words && command < commandsEnd) {
        const auto code = static_cast<std::int8_t>(vdat[command++]);
        std::uint32_t count = code < 0 ? static_cast<std::uint32_t>(-code) : static_cast<std::uint32_t>(code);
        if ((code == 0 || code == 1) && !nextWord(count)) {
            return cutShort;
        }
        if (count > words - filled) {
            return "a VDAT chunk unpacks to more than its plane holds";
        }
        const bool copies = code <= 0;
        std::uint32_t word = 0;
        if (!copies && !nextWord(word)) {
            return cutShort;
        }
        for (; count > 0; --count, ++filled) {
            if (copies && !nextWord(word)) {
                return cutShort;
            }
            std::uint8_t* at = &plane[filled % height * rowBytes + filled / height * 2];
            at[0] = static_cast<std::uint8_t>(word >> 8);
            at[1] = static_cast<std::uint8_t>(word);
        }
    }
    return filled < words ? "a VDAT chunk ends before its plane is filled" : std::string();
}

std::string unpackVerticalWords(Bytes body, int planeCount, Planes& planes) {
    const std::size_t planeBytes = planes.rowBytes * planes.height;
    planes.bytes.assign(planeBytes * static_cast<std::size_t>(planeCount), 0);
    planes.interleaved = false;
    int plane = 0;
    std::string problem;
    const std::string cut = IffForm::ofChunks(body).forEachChunk([&](const IffChunk& chunk) {
        if (chunk.id == "VDAT") {
            problem = unpackVdat(chunk.data, std::span(planes.bytes).subspan(static_cast<std::size_t>(plane) * planeBytes, planeBytes),
                                 planes.rowBytes, planes.height);
            ++plane;
        }
        return problem.empty() && plane < planeCount;
    });
    if (!cut.empty() || !problem.empty()) {
        return cut.empty() ? problem : cut;
    }
    return plane < planeCount ? "its BODY holds " + std::to_string(plane) + " VDAT chunks for " +
                                    std::to_string(planeCount) + " planes"
                              : std::string();
}

std::string unpackPlanes(const Chunks& chunks, const Header& header, Planes& planes) {
    planes.rowBytes = rowBytesOf(header.size.width);
    planes.height = static_cast<std::size_t>(header.size.height);
    const auto planeCount = static_cast<std::size_t>(header.planes);
    if (chunks.type == "ACBM") {  // whole planes one after another, never packed
        planes.interleaved = false;
        std::optional<std::vector<std::uint8_t>> bytes =
            unpacked(*chunks.pixels, kUnpacked, planes.rowBytes * planes.height * planeCount);
        if (!bytes) {
            return "its ABIT is cut short";
        }
        planes.bytes = std::move(*bytes);
        return {};
    }
    if (header.compression == kVerticalWords) {
        return unpackVerticalWords(*chunks.pixels, header.planes, planes);
    }
    if (header.compression != kUnpacked && header.compression != kByteRun1) {
        return packedUnknown(header.compression);
    }
    planes.linesARow = planeCount + (header.masking == kMaskPlane ? 1 : 0);
    std::optional<std::vector<std::uint8_t>> bytes =
        unpacked(*chunks.pixels, header.compression, planes.rowBytes * planes.linesARow * planes.height);
    if (!bytes) {
        return header.compression == kByteRun1 ? notUnpacking("BODY") : "its BODY is cut short";
    }
    planes.bytes = std::move(*bytes);
    return {};
}

// Each pixel's bits gathered from the planes, plane 0 the lowest bit.
template <typename Value>
std::vector<Value> gathered(const Planes& planes, FrameSize size, int planeCount) {
    const auto width = static_cast<std::size_t>(size.width);
    std::vector<Value> values(size.pixels());
    for (std::size_t y = 0; y < static_cast<std::size_t>(size.height); ++y) {
        Value* row = &values[y * width];
        for (int plane = 0; plane < planeCount; ++plane) {
            const std::uint8_t* line = planes.line(static_cast<std::size_t>(plane), y);
            for (std::size_t byte = 0; byte * 8 < width; ++byte) {
                const unsigned bits = line[byte];
                for (std::size_t x = byte * 8; bits != 0 && x < std::min(width, byte * 8 + 8); ++x) {
                    row[x] |= static_cast<Value>(((bits >> (7 - x % 8)) & 1u) << plane);
                }
            }
        }
    }
    return values;
}

// What palette codes show: the CMAP's colours (or a line's, as its chunks
// change them), HAM's holds and modifies, extra half-brite's darker half.
IlbmReading shownFromCodes(const Chunks& chunks, const Header& header, const std::vector<CodeByte>& codes,
                           int planes, std::uint32_t camg) {
    const FrameSize size = header.size;
    const bool hamMode = (camg & kCamgHam) != 0;
    // The colour map; entries it lacks are black.
    std::array<ColourValue, 256> colours{};
    const Bytes cmap = *chunks.cmap;
    const std::size_t entries = std::min<std::size_t>(cmap.size() / 3, colours.size());
    for (std::size_t k = 0; k < entries; ++k) {
        colours[k] = colourValue(cmap[3 * k], cmap[3 * k + 1], cmap[3 * k + 2]);
    }
    const DecodingModel& model = planes == 8 ? kHam8Model : kHam6Model;
    const bool halfBrite = !hamMode && (camg & kCamgExtraHalfBrite) != 0 && planes == 6;
    // The display's colour registers, as the colour map sets them for every row or as chunks change them by line.
    const std::size_t registers = hamMode ? static_cast<std::size_t>(model.paletteSize) : halfBrite ? 32 : 1u << planes;
    RowColours rows{static_cast<int>(registers), {colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(registers)}};
    if (chunks.paletteChanges.any()) {
        RowColoursReading read =
            readRowColours(chunks.paletteChanges, rows.colours, size.height, (camg & kCamgLace) != 0);
        if (!read.rows) {
            return refused(std::move(read.problem));
        }
        rows = std::move(*read.rows);
    }
    const auto rowColours = [&](int y) { return rows.row(rows.colours.size() == registers ? 0 : y); };

    if (hamMode) {
        // HAM6 shows the top 4 bits of each channel, widened as its modifies are.
        std::vector<Palette> palettes(rows.colours.size() / registers, Palette{});
        for (std::size_t y = 0; y < palettes.size(); ++y) {
            const auto row = rowColours(static_cast<int>(y));
            for (std::size_t k = 0; k < registers; ++k) {
                const ColourValue c = row[k];
                palettes[y][k] = planes == 8 ? c : colourValue((redOf(c) >> 4) * 17, (greenOf(c) >> 4) * 17, (blueOf(c) >> 4) * 17);
            }
        }
        return {IlbmPicture{decodeCodes(model, palettes, codes, size), {}, header.pixelAspect}, {}};
    }
    Frame shown(size);
    for (int y = 0; y < size.height; ++y) {
        std::copy_n(rowColours(y).begin(), registers, colours.begin());
        if (halfBrite) {
            for (std::size_t k = 32; k < 64; ++k) {  // each of the first 32 colours at half brightness
                colours[k] = (colours[k - 32] >> 1) & 0x7F7F7Fu;
            }
        }
        const auto rowCodes = std::span(codes).subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width));
        const auto row = shown.row(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            row[x] = colours[rowCodes[x]];
        }
    }
    return {IlbmPicture{std::move(shown), {}, header.pixelAspect}, {}};
}

// ILBM and ACBM: bitplanes, of palette codes or of true colour.
IlbmReading readPlanar(const Chunks& chunks, const Header& header) {
    const int planes = header.planes;
    const bool trueColour = planes == 24 || planes == 32;
    const std::uint32_t camg = chunks.camg && chunks.camg->size() >= 4 ? bigAt(*chunks.camg, 0, 4) : 0;
    const bool hamMode = (camg & kCamgHam) != 0;
    if (!trueColour && (planes < 1 || planes > 8)) {
        return refused("it has " + std::to_string(planes) + " bitplanes; 1 to 8, 24 or 32 can be read");
    }
    if (hamMode && planes != 6 && planes != 8) {
        return refused("it is HAM with " + std::to_string(planes) + " bitplanes; HAM6 has 6, HAM8 8");
    }
    if (!trueColour && !chunks.cmap) {
        return refused("it has no CMAP colour map");
    }
    Planes unpackedPlanes;
    if (std::string problem = unpackPlanes(chunks, header, unpackedPlanes); !problem.empty()) {
        return refused(std::move(problem));
    }
    if (!trueColour) {
        return shownFromCodes(chunks, header, gathered<CodeByte>(unpackedPlanes, header.size, planes), planes, camg);
    }
    // Planes 0-7 red, 8-15 green, 16-23 blue, lowest bit first, as a colour value holds them; 24-31 alpha.
    const std::vector<std::uint32_t> values = gathered<std::uint32_t>(unpackedPlanes, header.size, planes);
    IlbmPicture picture{Frame(header.size), {}, header.pixelAspect};
    const std::span<ColourValue> shown = picture.shown.pixels();
    std::transform(values.begin(), values.end(), shown.begin(), [](std::uint32_t v) { return v & 0xFFFFFFu; });
    if (planes == 32) {
        picture.alpha.resize(values.size());
        std::transform(values.begin(), values.end(), picture.alpha.begin(),
                       [](std::uint32_t v) { return static_cast<std::uint8_t>(v >> 24); });
    }
    return {std::move(picture), {}};
}

// PBM: a byte a pixel, rows padded to an even length.
IlbmReading readChunky(const Chunks& chunks, const Header& header) {
    if (header.planes < 1 || header.planes > 8) {
        return refused("it has " + std::to_string(header.planes) + " bits a pixel; 1 to 8 can be read");
    }
    if (!chunks.cmap) {
        return refused("it has no CMAP colour map");
    }
    if (header.compression != kUnpacked && header.compression != kByteRun1) {
        return refused(packedUnknown(header.compression));
    }
    const auto width = static_cast<std::size_t>(header.size.width);
    const std::size_t rowBytes = width + width % 2;
    const std::optional<std::vector<std::uint8_t>> bytes =
        unpacked(*chunks.pixels, header.compression, rowBytes * static_cast<std::size_t>(header.size.height));
    if (!bytes) {
        return refused(header.compression == kByteRun1 ? notUnpacking("BODY") : "its BODY is cut short");
    }
    std::vector<CodeByte> codes(header.size.pixels());
    for (std::size_t y = 0; y < static_cast<std::size_t>(header.size.height); ++y) {
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(y * rowBytes), width,
                    codes.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
    return shownFromCodes(chunks, header, codes, 8, 0);
}

// RGB8 and RGBN: the pixels in scan order as runs, each a big-endian word of
// a colour, a genlock bit (ignored) and a count, 0 for a count in the next
// byte, or if that is 0 in the next word. RGB8's words are 4 bytes (8 bits a
// channel, 7 of count), RGBN's 2 (4 bits a channel, 3 of count).
IlbmReading readColourRuns(const Chunks& chunks, const Header& header) {
    if (header.compression != kColourRuns) {
        return refused(packedUnknown(header.compression));
    }
    const bool rgb8 = chunks.type == "RGB8";
    const int wordBytes = rgb8 ? 4 : 2;
    const Bytes body = *chunks.pixels;
    IlbmPicture picture{Frame(header.size), {}, header.pixelAspect};
    const std::span<ColourValue> pixels = picture.shown.pixels();
    std::size_t at = 0, filled = 0;
    const std::string cutShort = "its BODY ends before its picture does";
    while (filled < pixels.size()) {
        if (at + static_cast<std::size_t>(wordBytes) > body.size()) {
            return refused(cutShort);
        }
        const std::uint32_t word = bigAt(body, at, wordBytes);
        at += static_cast<std::size_t>(wordBytes);
        const ColourValue colour =
            rgb8 ? colourValue(static_cast<int>(word >> 24), static_cast<int>(word >> 16 & 0xFF),
                               static_cast<int>(word >> 8 & 0xFF))
                 : colourValue(static_cast<int>(word >> 12 & 0xF) * 17, static_cast<int>(word >> 8 & 0xF) * 17,
                               static_cast<int>(word >> 4 & 0xF) * 17);
        std::size_t count = word & (rgb8 ? 0x7Fu : 0x7u);
        if (count == 0) {
            if (at >= body.size()) {
                return refused(cutShort);
            }
            count = body[at++];
        }
        if (count == 0) {
            if (at + 2 > body.size()) {
                return refused(cutShort);
            }
            count = bigAt(body, at, 2);
            at += 2;
        }
        // A run that goes on past the last pixel is cut there.
        const std::size_t run = std::min(count, pixels.size() - filled);
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(filled), run, colour);
        filled += run;
    }
    return {std::move(picture), {}};
}

// DEEP: chunky pixels, each the DPEL's elements in its order, rows not padded.
IlbmReading readDeep(const Chunks& chunks, const Header& header) {
    if (!chunks.dpel || chunks.dpel->size() < 4) {
        return refused("it has no DPEL describing its pixels");
    }
    const Bytes dpel = *chunks.dpel;
    const std::uint32_t elements = bigAt(dpel, 0, 4);
    if (elements == 0 || elements > kMaxDeepElements) {
        return refused("its pixels have " + std::to_string(elements) + " elements; 1 to " +
                       std::to_string(kMaxDeepElements) + " can be read");
    }
    if (dpel.size() < 4 + 4 * std::size_t{elements}) {
        return refused("its DPEL is too short for its elements");
    }
    std::array<int, kDeepAlpha + 1> elementOf;  // by type, -1 where there is none
    elementOf.fill(-1);
    for (std::size_t e = 0; e < elements; ++e) {
        const auto type = static_cast<int>(bigAt(dpel, 4 + 4 * e, 2));
        const auto bits = static_cast<int>(bigAt(dpel, 6 + 4 * e, 2));
        if (bits != 8) {
            return refused("its pixels have an element of " + std::to_string(bits) + " bits; 8 can be read");
        }
        if (type >= kDeepRed && type <= kDeepAlpha && elementOf[static_cast<std::size_t>(type)] < 0) {
            elementOf[static_cast<std::size_t>(type)] = static_cast<int>(e);
        }
    }
    if (elementOf[kDeepRed] < 0 || elementOf[kDeepGreen] < 0 || elementOf[kDeepBlue] < 0) {
        return refused("its pixels are not made of red, green and blue");
    }
    if (header.compression != kUnpacked && header.compression != kByteRun1) {
        return refused(packedUnknown(header.compression));
    }
    const std::optional<std::vector<std::uint8_t>> bytes =
        unpacked(*chunks.pixels, header.compression, header.size.pixels() * elements);
    if (!bytes) {
        return refused(header.compression == kByteRun1 ? notUnpacking("DBOD") : "its DBOD is cut short");
    }
    IlbmPicture picture{Frame(header.size), {}, header.pixelAspect};
    const std::span<ColourValue> shown = picture.shown.pixels();
    const auto channel = [&](std::size_t p, int type) {
        return (*bytes)[p * elements + static_cast<std::size_t>(elementOf[static_cast<std::size_t>(type)])];
    };
    for (std::size_t p = 0; p < shown.size(); ++p) {
        shown[p] = colourValue(channel(p, kDeepRed), channel(p, kDeepGreen), channel(p, kDeepBlue));
    }
    if (elementOf[kDeepAlpha] >= 0) {
        picture.alpha.resize(shown.size());
        for (std::size_t p = 0; p < shown.size(); ++p) {
            picture.alpha[p] = channel(p, kDeepAlpha);
        }
    }
    return {std::move(picture), {}};
}

// The kinds of IFF picture that are read.
struct PictureKind {
    std::string_view type;    // the FORM's
    std::string_view pixels;  // the chunk holding the pixels
    std::string (*readHeader)(const Chunks& chunks, Header& header);
    IlbmReading (*read)(const Chunks& chunks, const Header& header);
};
constexpr PictureKind kKinds[] = {
    {"ILBM", "BODY", bmhdHeader, readPlanar},     {"ACBM", "ABIT", bmhdHeader, readPlanar},
    {"PBM ", "BODY", bmhdHeader, readChunky},     {"RGB8", "BODY", bmhdHeader, readColourRuns},
    {"RGBN", "BODY", bmhdHeader, readColourRuns}, {"DEEP", "DBOD", deepHeader, readDeep},
};

const PictureKind* kindOf(std::string_view type) {
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const PictureKind& k) { return k.type == type; });
    return kind == std::end(kKinds) ? nullptr : kind;
}

// A picture's chunks and header, checked against the limits, or why it cannot be read.
struct Opened {
    const PictureKind* kind = nullptr;
    Chunks chunks;
    Header header;
    std::string problem;
};

Opened opened(Bytes file) {
    Opened opened;
    const IffForm form(file);
    if (!form.problem().empty()) {
        opened.problem = form.problem();
        return opened;
    }
    opened.kind = kindOf(form.type());
    if (!opened.kind) {
        opened.problem = "it is an IFF file of type \"" + printableId(form.type()) + "\", not a picture that is read";
        return opened;
    }
    if (file.size() > kMaxIlbmFileBytes) {
        opened.problem = "it is larger than an IFF picture may be here";
        return opened;
    }
    Chunks& chunks = opened.chunks;
    chunks.type = opened.kind->type;
    opened.problem = form.forEachChunk([&](const IffChunk& chunk) {
        const std::pair<std::string_view, std::optional<Bytes>*> slots[] = {
            {"BMHD", &chunks.bmhd},
            {"CMAP", &chunks.cmap},
            {"CAMG", &chunks.camg},
            {"DGBL", &chunks.dgbl},
            {"DPEL", &chunks.dpel},
            {"DLOC", &chunks.dloc},
            {"PCHG", &chunks.paletteChanges.pchg},
            {"SHAM", &chunks.paletteChanges.sham},
            {"CTBL", &chunks.paletteChanges.ctbl},
        };
        if (chunk.id == opened.kind->pixels) {
            chunks.pixels = chunk.data;
            return false;  // what follows the picture is not needed
        }
        for (const auto& [id, slot] : slots) {
            if (chunk.id == id) {
                *slot = chunk.data;
            }
        }
        return true;
    });
    if (!opened.problem.empty()) {
        return opened;
    }
    opened.problem = opened.kind->readHeader(chunks, opened.header);
    if (!opened.problem.empty()) {
        return opened;
    }
    const FrameSize size = opened.header.size;
    if (!chunks.pixels) {
        opened.problem = "it has no " + std::string(opened.kind->pixels);
    } else if (size.width == 0 || size.height == 0) {
        opened.problem = "its header declares no pixels";
    } else if (size.width > kMaxIlbmReadSide || size.height > kMaxIlbmReadSide || size.pixels() > kMaxIlbmReadPixels) {
        opened.problem = "it is too large: " + std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
    }
    return opened;
}

// The palette a HAM model's display holds for colours as a CMAP or a chunk gives them.
Palette hamPaletteOf(std::span<const ColourValue> colours, const DecodingModel& model) {
    Palette palette{};
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const ColourValue c = colours[k];
        palette[k] = model.paletteStep == 1 ? c : colourValue((redOf(c) >> 4) * 17, (greenOf(c) >> 4) * 17, (blueOf(c) >> 4) * 17);
    }
    return palette;
}

}  // namespace

bool isIffPicture(std::span<const std::uint8_t> start) {
    return isIffForm(start) && start.size() >= 12 &&
           kindOf({reinterpret_cast<const char*>(start.data()) + 8, 4}) != nullptr;
}

IlbmSizeReading readIlbmSize(std::span<const std::uint8_t> file) {
    Opened open = opened(file);
    if (!open.problem.empty()) {
        return {std::nullopt, std::move(open.problem)};
    }
    return {open.header.size, {}};
}

IlbmReading readIlbm(std::span<const std::uint8_t> file) {
    Opened open = opened(file);
    if (!open.problem.empty()) {
        return refused(std::move(open.problem));
    }
    return open.kind->read(open.chunks, open.header);
}

HamIlbmReading readHamIlbm(std::span<const std::uint8_t> file) {
    Opened open = opened(file);
    const auto refusedHam = [](std::string problem) { return HamIlbmReading{std::nullopt, std::move(problem)}; };
    if (!open.problem.empty()) {
        return refusedHam(std::move(open.problem));
    }
    const Chunks& chunks = open.chunks;
    const Header& header = open.header;
    const std::uint32_t camg = chunks.camg && chunks.camg->size() >= 4 ? bigAt(*chunks.camg, 0, 4) : 0;
    if (chunks.type != "ILBM" || (camg & kCamgHam) == 0 || (header.planes != 6 && header.planes != 8)) {
        return refusedHam("it is not a HAM6 or HAM8 ILBM picture");
    }
    if (!chunks.cmap) {
        return refusedHam("it has no CMAP colour map");
    }
    Planes planes;
    if (std::string problem = unpackPlanes(chunks, header, planes); !problem.empty()) {
        return refusedHam(std::move(problem));
    }
    Encoding encoding;
    encoding.model = header.planes == 8 ? kHam8Model : kHam6Model;
    encoding.size = header.size;
    encoding.codes = gathered<CodeByte>(planes, header.size, header.planes);
    const auto registers = static_cast<std::size_t>(encoding.model.paletteSize);
    std::vector<ColourValue> base(registers, 0);
    const Bytes cmap = *chunks.cmap;
    for (std::size_t k = 0; k < std::min(registers, cmap.size() / 3); ++k) {
        base[k] = colourValue(cmap[3 * k], cmap[3 * k + 1], cmap[3 * k + 2]);
    }
    encoding.palette = hamPaletteOf(base, encoding.model);
    if (chunks.paletteChanges.any()) {
        const RowColoursReading read =
            readRowColours(chunks.paletteChanges, base, header.size.height, (camg & kCamgLace) != 0);
        if (!read.rows) {
            return refusedHam(read.problem);
        }
        if (read.rows->colours.size() > registers) {
            for (int y = 0; y < header.size.height; ++y) {
                encoding.linePalettes.push_back(hamPaletteOf(read.rows->row(y), encoding.model));
            }
            encoding.palette = encoding.linePalettes.front();
        }
    }
    return {std::move(encoding), {}};
}

}  // namespace ham
