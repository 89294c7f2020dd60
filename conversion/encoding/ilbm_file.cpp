#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/palette_changes.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace ham {
namespace {

constexpr std::uint8_t kByteRun1 = 1;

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

}  // namespace ham
