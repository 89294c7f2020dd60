#include "conversion/encoding/ham_encoder.h"

#include "conversion/encoding/error_diffusion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The target of a pixel: channels above kChannelClamp lowered to it.
Channels clampedChannelsOf(ColourValue c) {
    return {std::min(redOf(c), kChannelClamp), std::min(greenOf(c), kChannelClamp),
            std::min(blueOf(c), kChannelClamp)};
}

// Given the nearest palette entry, picks between it and the best single-channel
// modify, and updates the held colour to match the choice. Written with
// selections rather than branches: on busy pictures the choices are too
// irregular for branch prediction.
CodeByte chooseCode(const Channels& target, const Palette& palette, int bestIndex, int bestDistance,
                    HeldColour& held) {
    // Modify the channel that is furthest off (ties: red, then green).
    const int errRed = std::abs(target.red - held.red) * kRedWeight;
    const int errGreen = std::abs(target.green - held.green) * kGreenWeight;
    const int errBlue = std::abs(target.blue - held.blue) * kBlueWeight;
    const bool modifyRed = errRed >= errGreen && errRed >= errBlue;
    const bool modifyGreen = !modifyRed && errGreen >= errBlue;
    const bool modifyBlue = !modifyRed && !modifyGreen;
    const HeldColour modified{modifyRed ? target.red & 0xFC : held.red,
                              modifyGreen ? target.green & 0xFC : held.green,
                              modifyBlue ? target.blue & 0xFC : held.blue};
    const int modifyCode = modifyRed     ? kModifyRed + target.red / 4
                           : modifyGreen ? kModifyGreen + target.green / 4
                                         : kModifyBlue + target.blue / 4;

    // The palette wins a tie.
    const bool useModify = weightedDistance(target, {modified.red, modified.green, modified.blue}) < bestDistance;
    const Channels entry = channelsOf(palette[static_cast<std::size_t>(bestIndex)]);
    held = useModify ? modified : HeldColour{entry.red, entry.green, entry.blue};
    return static_cast<CodeByte>(useModify ? modifyCode : bestIndex);
}

// The standard encoder works on the HAM file's frame only: its rows are kFrameWidth long.
std::span<const ColourValue, kFrameWidth> fullRow(const Frame& frame, int y) {
    return std::span<const ColourValue, kFrameWidth>(frame.row(y).data(), kFrameWidth);
}

}  // namespace

Palette samplePalette(const Frame& frame) {
    Palette palette{};
    for (int k = 0; k < kPaletteSize; ++k) {
        palette[static_cast<std::size_t>(k)] = frame.at(28 * (k % 16), 70 * (k / 16));
    }
    return palette;
}

CodeByte encodePixel(ColourValue pixel, const Palette& palette, HeldColour& held) {
    const Channels target = clampedChannelsOf(pixel);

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
    return chooseCode(target, palette, bestIndex, bestDistance, held);
}

namespace {

// The palette search of a whole row at once, 32 pixels side by side in
// 16-bit lanes (every weighted distance is at most 255 * 60 = 15300). Entries
// are tried in index order and only a strictly smaller distance replaces the
// best, so the lowest index wins a tie, exactly as in encodePixel.
using Lanes = std::int16_t __attribute__((vector_size(64)));
constexpr int kLanes = sizeof(Lanes) / sizeof(std::int16_t);
static_assert(kFrameWidth % kLanes == 0);

// A row's or the palette's channels, side by side; for the search multiplied by
// their weights, as |w a - w b| = w |a - b|.
struct RowChannels {
    std::array<std::int16_t, kFrameWidth> red, green, blue;
};
struct PaletteChannels {
    std::array<std::int16_t, kPaletteSize> red, green, blue;
};

// One binary for every x86-64: the best instruction set is picked when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HAMCONV_PICK_INSTRUCTION_SET [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define HAMCONV_PICK_INSTRUCTION_SET
#endif

HAMCONV_PICK_INSTRUCTION_SET
void findNearestEntries(const RowChannels& target, const PaletteChannels& palette,
                        std::array<std::int16_t, kFrameWidth>& bestDistance,
                        std::array<std::int16_t, kFrameWidth>& bestIndex) {
    for (std::size_t x = 0; x < kFrameWidth; x += kLanes) {
        // Written out in full, without helper functions, so every clone keeps the vectors in registers.
        Lanes red, green, blue;
        std::memcpy(&red, &target.red[x], sizeof red);
        std::memcpy(&green, &target.green[x], sizeof green);
        std::memcpy(&blue, &target.blue[x], sizeof blue);
        Lanes best = red * 0 + INT16_MAX;
        Lanes index = red * 0;
        for (int k = 0; k < kPaletteSize; ++k) {
            Lanes dRed = red - palette.red[static_cast<std::size_t>(k)];
            Lanes dGreen = green - palette.green[static_cast<std::size_t>(k)];
            Lanes dBlue = blue - palette.blue[static_cast<std::size_t>(k)];
            dRed = dRed < 0 ? -dRed : dRed;
            dGreen = dGreen < 0 ? -dGreen : dGreen;
            dBlue = dBlue < 0 ? -dBlue : dBlue;
            Lanes d = dRed > dGreen ? dRed : dGreen;
            d = d > dBlue ? d : dBlue;
            const Lanes closer = d < best;
            best = closer ? d : best;
            index = closer ? static_cast<std::int16_t>(k) : index;
        }
        std::memcpy(&bestDistance[x], &best, sizeof best);
        std::memcpy(&bestIndex[x], &index, sizeof index);
    }
}

}  // namespace

void encodeRow(std::span<const ColourValue, kFrameWidth> pixels, const Palette& palette, HeldColour& held,
               std::span<CodeByte, kFrameWidth> codes) {
    RowChannels target, weightedTarget;
    for (std::size_t x = 0; x < kFrameWidth; ++x) {
        const Channels t = clampedChannelsOf(pixels[x]);
        target.red[x] = static_cast<std::int16_t>(t.red);
        target.green[x] = static_cast<std::int16_t>(t.green);
        target.blue[x] = static_cast<std::int16_t>(t.blue);
        weightedTarget.red[x] = static_cast<std::int16_t>(t.red * kRedWeight);
        weightedTarget.green[x] = static_cast<std::int16_t>(t.green * kGreenWeight);
        weightedTarget.blue[x] = static_cast<std::int16_t>(t.blue * kBlueWeight);
    }
    PaletteChannels weightedEntries;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        weightedEntries.red[k] = static_cast<std::int16_t>(redOf(palette[k]) * kRedWeight);
        weightedEntries.green[k] = static_cast<std::int16_t>(greenOf(palette[k]) * kGreenWeight);
        weightedEntries.blue[k] = static_cast<std::int16_t>(blueOf(palette[k]) * kBlueWeight);
    }
    // The nearest entry does not depend on the held colour, so the whole row is searched first.
    std::array<std::int16_t, kFrameWidth> paletteDistance, paletteIndex;
    findNearestEntries(weightedTarget, weightedEntries, paletteDistance, paletteIndex);

    HeldColour current = held;  // a local copy stays in registers
    for (std::size_t x = 0; x < kFrameWidth; ++x) {
        codes[x] = chooseCode({target.red[x], target.green[x], target.blue[x]}, palette, paletteIndex[x],
                              paletteDistance[x], current);
    }
    held = current;
}

std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const RowCallback& beforeRow,
                                                       RowEncoding encoding) {
    return encodeHamFile(frame, samplePalette(frame), beforeRow, encoding);
}

std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const Palette& palette,
                                                       const RowCallback& beforeRow, RowEncoding encoding) {
    std::vector<std::uint8_t> file;
    file.reserve(kFileSize);

    const HeaderBytes header = headerBytes(palette);
    file.insert(file.end(), header.begin(), header.end());

    HeldColour held;  // black, once; carried from row to row
    std::array<CodeByte, kFrameWidth> codes{};
    for (int y = 0; y < kFrameHeight; ++y) {
        if (beforeRow && !beforeRow(y)) {
            return std::nullopt;
        }
        if (encoding == RowEncoding::Fast) {
            encodeRow(fullRow(frame, y), palette, held, codes);
        } else {
            const auto pixels = frame.row(y);
            for (std::size_t x = 0; x < kFrameWidth; ++x) {
                codes[x] = encodePixel(pixels[x], palette, held);
            }
        }
        const RowBytes stored = storedRow(codes);
        file.insert(file.end(), stored.begin(), stored.end());
    }
    return file;
}

std::optional<std::vector<std::uint8_t>> encodeHamFileDithered(const Frame& frame, double dither,
                                                               const RowCallback& beforeRow) {
    return encodeHamFileDithered(frame, samplePalette(frame), dither, beforeRow);
}

std::optional<std::vector<std::uint8_t>> encodeHamFileDithered(const Frame& frame, const Palette& palette,
                                                               double dither, const RowCallback& beforeRow) {
    const Diffusion diffusion = Diffusion::atLevel(dither);
    if (diffusion.none()) {
        return encodeHamFile(frame, palette, beforeRow);
    }
    std::vector<std::uint8_t> file;
    file.reserve(kFileSize);
    const HeaderBytes header = headerBytes(palette);
    file.insert(file.end(), header.begin(), header.end());

    // The error from the row above and for the row below, pixel x at x + 1, in
    // 1 / kErrorScale levels; what falls left or right of the frame is dropped.
    using Errors = std::array<int, 3>;
    std::vector<Errors> fromAbove(kFrameWidth + 2), toBelow(kFrameWidth + 2);
    constexpr int kTop = kChannelClamp * kErrorScale;
    HeldColour held;
    std::array<CodeByte, kFrameWidth> codes{};
    for (int y = 0; y < kFrameHeight; ++y) {
        if (beforeRow && !beforeRow(y)) {
            return std::nullopt;
        }
        std::fill(toBelow.begin(), toBelow.end(), Errors{});
        Errors carried{};
        const auto pixels = frame.row(y);
        for (std::size_t x = 0; x < kFrameWidth; ++x) {
            const Channels source = clampedChannelsOf(pixels[x]);
            const Errors target{std::clamp(source.red * kErrorScale + fromAbove[x + 1][0] + carried[0], 0, kTop),
                                std::clamp(source.green * kErrorScale + fromAbove[x + 1][1] + carried[1], 0, kTop),
                                std::clamp(source.blue * kErrorScale + fromAbove[x + 1][2] + carried[2], 0, kTop)};
            const auto level = [](int scaled) { return (scaled + kErrorScale / 2) / kErrorScale; };
            codes[x] = encodePixel(colourValue(level(target[0]), level(target[1]), level(target[2])), palette, held);
            const Errors shown{held.red, held.green, held.blue};
            for (std::size_t c = 0; c < 3; ++c) {
                const int error = target[c] - shown[c] * kErrorScale;
                carried[c] = shareOf(error, diffusion.right);
                toBelow[x][c] += shareOf(error, diffusion.belowLeft);
                toBelow[x + 1][c] += shareOf(error, diffusion.below);
                toBelow[x + 2][c] += shareOf(error, diffusion.belowRight);
            }
        }
        std::swap(fromAbove, toBelow);
        const RowBytes stored = storedRow(codes);
        file.insert(file.end(), stored.begin(), stored.end());
    }
    return file;
}

}  // namespace ham
