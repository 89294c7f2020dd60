#include "conversion/encoding/ham_file.h"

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

std::optional<Frame> decodeHamFile(std::span<const std::uint8_t> file) {
    if (file.size() != kFileSize) {
        return std::nullopt;
    }
    Palette palette{};
    for (std::size_t k = 0; k < palette.size(); ++k) {
        palette[k] = colourValue(file[4 * k], file[4 * k + 1], file[4 * k + 2]);
    }

    Frame shown;
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < kFrameHeight; ++y) {
        const auto stored = file.subspan(kHeaderSize + kRowSize * static_cast<std::size_t>(y), kRowSize);
        for (int x = 0; x < kFrameWidth; ++x) {
            const CodeByte code = stored[static_cast<std::size_t>((x & ~3) + 3 - (x & 3))];
            const int value = (code & 0x3F) * 4;
            switch (code & 0xC0) {
            case 0:
                red = redOf(palette[code]);
                green = greenOf(palette[code]);
                blue = blueOf(palette[code]);
                break;
            case kModifyRed: red = value; break;
            case kModifyGreen: green = value; break;
            default: blue = value; break;
            }
            shown.set(x, y, colourValue(red, green, blue));
        }
    }
    return shown;
}

}  // namespace ham
