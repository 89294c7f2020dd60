#include "conversion/ham_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace ham {
namespace {

struct Channels {
    int red;
    int green;
    int blue;
};

int weightedDistance(const Channels& a, const Channels& b) {
    return std::max({std::abs(a.red - b.red) * kRedWeight, std::abs(a.green - b.green) * kGreenWeight,
                     std::abs(a.blue - b.blue) * kBlueWeight});
}

Channels channelsOf(ColourValue c) { return {redOf(c), greenOf(c), blueOf(c)}; }

}  // namespace

Palette samplePalette(const Frame& frame) {
    Palette palette{};
    for (int k = 0; k < kPaletteSize; ++k) {
        palette[static_cast<std::size_t>(k)] = frame.at(28 * (k % 16), 70 * (k / 16));
    }
    return palette;
}

CodeByte encodePixel(ColourValue pixel, const Palette& palette, HeldColour& held) {
    const Channels target{std::min(redOf(pixel), kChannelClamp), std::min(greenOf(pixel), kChannelClamp),
                          std::min(blueOf(pixel), kChannelClamp)};

    // Nearest palette entry; the lowest index wins a tie.
    int bestIndex = 0;
    int bestDistance = 1'000'000'000;
    for (int k = 0; k < kPaletteSize; ++k) {
        const int d = weightedDistance(target, channelsOf(palette[static_cast<std::size_t>(k)]));
        if (d < bestDistance) {
            bestDistance = d;
            bestIndex = k;
        }
    }

    // Modify the channel that is furthest off (ties: red, then green).
    const int errRed = std::abs(target.red - held.red) * kRedWeight;
    const int errGreen = std::abs(target.green - held.green) * kGreenWeight;
    const int errBlue = std::abs(target.blue - held.blue) * kBlueWeight;
    HeldColour modified = held;
    CodeByte modifyCode;
    if (errRed >= errGreen && errRed >= errBlue) {
        modifyCode = static_cast<CodeByte>(kModifyRed + target.red / 4);
        modified.red = target.red & 0xFC;
    } else if (errGreen >= errBlue && errGreen >= errRed) {
        modifyCode = static_cast<CodeByte>(kModifyGreen + target.green / 4);
        modified.green = target.green & 0xFC;
    } else {
        modifyCode = static_cast<CodeByte>(kModifyBlue + target.blue / 4);
        modified.blue = target.blue & 0xFC;
    }

    // The palette wins a tie.
    if (weightedDistance(target, {modified.red, modified.green, modified.blue}) < bestDistance) {
        held = modified;
        return modifyCode;
    }
    const Channels entry = channelsOf(palette[static_cast<std::size_t>(bestIndex)]);
    held = {entry.red, entry.green, entry.blue};
    return static_cast<CodeByte>(bestIndex);
}

void encodeRow(std::span<const ColourValue, kFrameWidth> pixels, const Palette& palette,
               HeldColour& held, std::span<CodeByte, kFrameWidth> codes) {
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        codes[x] = encodePixel(pixels[x], palette, held);
    }
}

std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const RowCallback& beforeRow) {
    std::vector<std::uint8_t> file;
    file.reserve(kFileSize);

    const Palette palette = samplePalette(frame);
    const HeaderBytes header = headerBytes(palette);
    file.insert(file.end(), header.begin(), header.end());

    HeldColour held;  // black, once; carried from row to row
    std::array<CodeByte, kFrameWidth> codes{};
    for (int y = 0; y < kFrameHeight; ++y) {
        if (beforeRow && !beforeRow(y)) {
            return std::nullopt;
        }
        encodeRow(frame.row(y), palette, held, codes);
        const RowBytes stored = storedRow(codes);
        file.insert(file.end(), stored.begin(), stored.end());
    }
    return file;
}

}  // namespace ham
