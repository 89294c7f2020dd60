#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/palette_changes.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

namespace ham {
namespace {

constexpr std::size_t kBmhdSize = 20;
constexpr std::uint8_t kByteRun1 = 1;
constexpr std::uint8_t kMaskPlane = 1;  // masking: a mask plane follows each row's planes

std::size_t rowBytesOf(int width) { return static_cast<std::size_t>((width + 15) / 16) * 2; }

void putId(std::vector<std::uint8_t>& out, std::string_view id) {
    for (const char c : id) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

void putChunk(std::vector<std::uint8_t>& out, std::string_view id, std::span<const std::uint8_t> data) {
    putId(out, id);
    putBig(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) {
        out.push_back(0);  // chunks start on even offsets; the pad is not counted
    }
}

// One line of a bitplane: bit `plane` of each code, leftmost pixel in the top bit.
void planeLine(std::span<const CodeByte> codes, int plane, std::span<std::uint8_t> line) {
    std::fill(line.begin(), line.end(), 0);
    for (std::size_t x = 0; x < codes.size(); ++x) {
        line[x / 8] |= static_cast<std::uint8_t>(((codes[x] >> plane) & 1) << (7 - x % 8));
    }
}

}  // namespace

DisplayMode displayModeFor(FrameSize size) {
    DisplayMode mode;
    mode.hires = size.width > kWidestLowResolution;
    mode.laced = size.height > kTallestNonInterlaced;
    // A high-resolution pixel is half as wide as a low-resolution one, an interlaced one half as tall.
    const int x = mode.hires ? 1 : 2, y = mode.laced ? 1 : 2;
    mode.pixelAspect = {x / std::gcd(x, y), y / std::gcd(x, y)};
    return mode;
}

std::vector<std::uint8_t> ilbmFileOf(const Encoding& encoding) {
    const DecodingModel& model = encoding.model;
    const FrameSize size = encoding.size;
    const int planes = model.modifyBits + 2;
    const DisplayMode mode = displayModeFor(size);

    std::vector<std::uint8_t> bmhd;
    putBig(bmhd, static_cast<std::uint32_t>(size.width), 2);
    putBig(bmhd, static_cast<std::uint32_t>(size.height), 2);
    putBig(bmhd, 0, 4);  // x, y
    for (const int byte : {planes, 0, int{kByteRun1}, 0}) {  // planes, no mask, ByteRun1, pad
        bmhd.push_back(static_cast<std::uint8_t>(byte));
    }
    putBig(bmhd, 0, 2);  // transparent colour
    bmhd.push_back(static_cast<std::uint8_t>(mode.pixelAspect.x));
    bmhd.push_back(static_cast<std::uint8_t>(mode.pixelAspect.y));
    putBig(bmhd, static_cast<std::uint32_t>(size.width), 2);  // page size
    putBig(bmhd, static_cast<std::uint32_t>(size.height), 2);

    std::vector<std::uint8_t> cmap;
    for (std::size_t k = 0; k < static_cast<std::size_t>(model.paletteSize); ++k) {
        const ColourValue c = encoding.palette[k];
        for (const int channel : {redOf(c), greenOf(c), blueOf(c)}) {
            cmap.push_back(static_cast<std::uint8_t>(channel));
        }
    }

    std::vector<std::uint8_t> camg;
    putBig(camg, mode.camg(), 4);

    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> line(rowBytesOf(size.width));
    const std::span<const CodeByte> codes(encoding.codes);
    for (int y = 0; y < size.height; ++y) {
        const auto row = codes.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width),
                                       static_cast<std::size_t>(size.width));
        for (int plane = 0; plane < planes; ++plane) {
            planeLine(row, plane, line);
            const std::vector<std::uint8_t> packed = packByteRun1(line);
            body.insert(body.end(), packed.begin(), packed.end());
        }
    }

    std::vector<std::uint8_t> file;
    putId(file, "FORM");
    putBig(file, 0, 4);  // the FORM's length, once known
    putId(file, "ILBM");
    putChunk(file, "BMHD", bmhd);
    putChunk(file, "CMAP", cmap);
    putChunk(file, "CAMG", camg);
    if (!encoding.linePalettes.empty()) {
        // The CMAP holds the top line's palette; the lines below change from it.
        putChunk(file, "PCHG", pchgChunkData(encoding.linePalettes, model.paletteSize, changeDepthOf(model)));
    }
    putChunk(file, "BODY", body);
    const auto formLength = static_cast<std::uint32_t>(file.size() - 8);
    for (int b = 0; b < 4; ++b) {
        file[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>(formLength >> (8 * (3 - b)));
    }
    return file;
}

std::vector<std::uint8_t> packByteRun1(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> packed;
    std::size_t i = 0;
    const auto runAt = [&](std::size_t at) {
        std::size_t run = 1;
        while (at + run < bytes.size() && run < 128 && bytes[at + run] == bytes[at]) {
            ++run;
        }
        return run;
    };
    while (i < bytes.size()) {
        // A repeat pays from three bytes on; two alike cost as much taken as they are.
        if (const std::size_t run = runAt(i); run >= 3) {
            packed.push_back(static_cast<std::uint8_t>(257 - run));
            packed.push_back(bytes[i]);
            i += run;
            continue;
        }
        const std::size_t start = i;
        while (i < bytes.size() && i - start < 128 && runAt(i) < 3) {
            ++i;
        }
        packed.push_back(static_cast<std::uint8_t>(i - start - 1));
        packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return packed;
}

std::optional<std::size_t> unpackByteRun1(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out) {
    std::size_t in = 0, filled = 0;
    while (filled < out.size()) {
        if (in >= packed.size()) {
            return std::nullopt;
        }
        const std::uint8_t n = packed[in++];
        if (n < 128) {
            const std::size_t count = n + 1u;
            if (in + count > packed.size() || filled + count > out.size()) {
                return std::nullopt;
            }
            std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(in), count,
                        out.begin() + static_cast<std::ptrdiff_t>(filled));
            in += count;
            filled += count;
        } else if (n > 128) {
            const std::size_t count = 257u - n;
            if (in >= packed.size() || filled + count > out.size()) {
                return std::nullopt;
            }
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(filled), count, packed[in++]);
            filled += count;
        }
    }
    return in;
}

namespace {

struct Chunks {
    std::span<const std::uint8_t> bmhd, cmap, camg, body;
    bool hasCmap = false, hasCamg = false, hasBody = false;
    PaletteChangeChunks paletteChanges;
};

IlbmReading refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

}  // namespace

IlbmReading readIlbm(std::span<const std::uint8_t> file) {
    const IffForm form(file);
    if (!form.problem().empty()) {
        return refused(form.problem());
    }
    if (form.type() != "ILBM") {
        return refused("it is an IFF file of type \"" + printableId(form.type()) + "\", not an ILBM picture");
    }
    if (file.size() > kMaxIlbmFileBytes) {
        return refused("it is larger than an ILBM picture may be here");
    }

    Chunks chunks;
    const std::string cut = form.forEachChunk([&](const IffChunk& chunk) {
        if (chunk.id == "BMHD") {
            chunks.bmhd = chunk.data;
        } else if (chunk.id == "CMAP") {
            chunks.cmap = chunk.data;
            chunks.hasCmap = true;
        } else if (chunk.id == "CAMG") {
            chunks.camg = chunk.data;
            chunks.hasCamg = true;
        } else if (chunk.id == "PCHG") {
            chunks.paletteChanges.pchg = chunk.data;
        } else if (chunk.id == "SHAM") {
            chunks.paletteChanges.sham = chunk.data;
        } else if (chunk.id == "CTBL") {
            chunks.paletteChanges.ctbl = chunk.data;
        } else if (chunk.id == "BODY") {
            chunks.body = chunk.data;
            chunks.hasBody = true;
            return false;  // what follows the picture is not needed
        }
        return true;
    });
    if (!cut.empty()) {
        return refused(cut);
    }

    if (chunks.bmhd.size() < kBmhdSize) {
        return refused(chunks.bmhd.empty() ? "it has no BMHD header" : "its BMHD header is too short");
    }
    if (!chunks.hasBody) {
        return refused("it has no BODY");
    }
    const int width = static_cast<int>(bigAt(chunks.bmhd, 0, 2));
    const int height = static_cast<int>(bigAt(chunks.bmhd, 2, 2));
    const int planes = chunks.bmhd[8];
    const int masking = chunks.bmhd[9];
    const int compression = chunks.bmhd[10];
    const std::uint32_t camg = chunks.camg.size() >= 4 ? bigAt(chunks.camg, 0, 4) : 0;
    const bool hamMode = (camg & kCamgHam) != 0;

    if (width == 0 || height == 0) {
        return refused("its BMHD declares no pixels");
    }
    const FrameSize size{width, height};
    if (width > kMaxIlbmReadSide || height > kMaxIlbmReadSide || size.pixels() > kMaxIlbmReadPixels) {
        return refused("it is too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    if (planes < 1 || planes > 8) {
        return refused("it has " + std::to_string(planes) + " bitplanes; 1 to 8 can be read");
    }
    if (hamMode && planes != 6 && planes != 8) {
        return refused("it is HAM with " + std::to_string(planes) + " bitplanes; HAM6 has 6, HAM8 8");
    }
    if (compression > kByteRun1) {
        return refused("its BODY is packed in an unknown way (" + std::to_string(compression) + ")");
    }
    if (!chunks.hasCmap) {
        return refused("it has no CMAP colour map");
    }

    // Every row's plane lines, then a mask line if there is one.
    const std::size_t rowBytes = rowBytesOf(width);
    const std::size_t lines = static_cast<std::size_t>(planes + (masking == kMaskPlane ? 1 : 0));
    std::vector<std::uint8_t> unpacked;
    if (compression == kByteRun1) {
        unpacked.resize(rowBytes * lines * static_cast<std::size_t>(height));
        if (!unpackByteRun1(chunks.body, unpacked)) {
            return refused("its BODY does not unpack to the size its BMHD declares (cut short or overrunning)");
        }
    } else {
        if (chunks.body.size() < rowBytes * lines * static_cast<std::size_t>(height)) {
            return refused("its BODY is cut short");
        }
        unpacked.assign(chunks.body.begin(), chunks.body.end());
    }

    std::vector<CodeByte> codes(size.pixels());
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t plane = 0; plane < static_cast<std::size_t>(planes); ++plane) {
            const std::uint8_t* line = &unpacked[(y * lines + plane) * rowBytes];
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                codes[y * static_cast<std::size_t>(width) + x] |=
                    static_cast<CodeByte>(((line[x / 8] >> (7 - x % 8)) & 1) << plane);
            }
        }
    }

    // The colour map; entries it lacks are black.
    std::array<ColourValue, 256> colours{};
    const std::size_t entries = std::min<std::size_t>(chunks.cmap.size() / 3, colours.size());
    for (std::size_t k = 0; k < entries; ++k) {
        colours[k] = colourValue(chunks.cmap[3 * k], chunks.cmap[3 * k + 1], chunks.cmap[3 * k + 2]);
    }
    const PixelAspect aspect = chunks.bmhd[14] > 0 && chunks.bmhd[15] > 0
                                   ? PixelAspect{chunks.bmhd[14], chunks.bmhd[15]}
                                   : PixelAspect{};
    const DecodingModel& model = planes == 8 ? kHam8Model : kHam6Model;
    const bool halfBrite = !hamMode && (camg & kCamgExtraHalfBrite) != 0 && planes == 6;
    // The display's colour registers, as the colour map sets them for every row or as chunks change them by line.
    const std::size_t registers = hamMode ? static_cast<std::size_t>(model.paletteSize) : halfBrite ? 32 : 1u << planes;
    RowColours rows{static_cast<int>(registers), {colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(registers)}};
    if (chunks.paletteChanges.any()) {
        RowColoursReading read =
            readRowColours(chunks.paletteChanges, rows.colours, height, (camg & kCamgLace) != 0);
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
        return {IlbmPicture{decodeCodes(model, palettes, codes, size), aspect}, {}};
    }
    Frame shown(size);
    for (int y = 0; y < height; ++y) {
        std::copy_n(rowColours(y).begin(), registers, colours.begin());
        if (halfBrite) {
            for (std::size_t k = 32; k < 64; ++k) {  // each of the first 32 colours at half brightness
                colours[k] = (colours[k - 32] >> 1) & 0x7F7F7Fu;
            }
        }
        const auto rowCodes = std::span(codes).subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
        const auto row = shown.row(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            row[x] = colours[rowCodes[x]];
        }
    }
    return {IlbmPicture{std::move(shown), aspect}, {}};
}

}  // namespace ham
