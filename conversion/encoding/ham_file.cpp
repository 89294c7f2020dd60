#include "conversion/encoding/ham_file.h"

#include <vector>

namespace ham {

HeaderBytes headerBytes(const Palette& palette) {
    HeaderBytes bytes{};
    for (std::size_t k = 0; k < palette.size(); ++k) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[4 * k + b] = static_cast<std::uint8_t>(palette[k] >> (8 * b));
        }
    }
    return bytes;
}

RowBytes storedRow(std::span<const CodeByte, kFrameWidth> codes) {
    RowBytes row{};
    for (std::size_t group = 0; group < kRowSize; group += 4) {
        for (std::size_t j = 0; j < 4; ++j) {
            row[group + j] = codes[group + 3 - j];
        }
    }
    return row;
}

bool isHamFile(std::span<const std::uint8_t> file) { return file.size() == kFileSize && startsAsHamFile(file); }

bool startsAsHamFile(std::span<const std::uint8_t> start) {
    if (start.size() < kHeaderSize) {
        return false;
    }
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        const auto entry = start.subspan(4 * k, 4);
        const bool outside = entry[0] == 0xFF && entry[1] == 0xFF && entry[2] == 0xFF && entry[3] == 0xFF;
        if (entry[3] != 0 && !outside) {
            return false;
        }
    }
    return true;
}

std::optional<Frame> decodeHamFile(std::span<const std::uint8_t> file) {
    if (file.size() != kFileSize) {
        return std::nullopt;
    }
    Palette palette{};
    for (std::size_t k = 0; k < palette.size(); ++k) {
        palette[k] = colourValue(file[4 * k], file[4 * k + 1], file[4 * k + 2]);
    }

    std::vector<CodeByte> codes(kFramePixels);
    for (std::size_t p = 0; p < codes.size(); ++p) {
        codes[p] = file[kHeaderSize + (p & ~std::size_t{3}) + 3 - (p & 3)];  // groups of four stored reversed
    }
    return decodeCodes(kHamFileModel, palette, codes, FrameSize{});
}

}  // namespace ham
