/*
 * Replays codes in scan order, each colour built on the one held before it, so a wrong code can
 * tint the pixels after it until palette codes or further modifies replace the affected channels.
 */
#include "conversion/encoding/decoding_model.h"

namespace ham {

int DecodingModel::channelOf(CodeByte code) const {
    const int kind = code >> modifyBits;
    for (int c = 0; c < 3; ++c) {
        if (kindOfChannel[static_cast<std::size_t>(c)] == kind) {
            return c;
        }
    }
    // Kind 0 lands here, as the models' kindOfChannel lists only 1 to 3.
    return -1;
}

ColourValue DecodingModel::after(ColourValue held, CodeByte code, const Palette& palette) const {
    const int channel = channelOf(code);
    if (channel < 0) {
        return palette[static_cast<std::size_t>(valueOf(code))] & 0xFFFFFFu;
    }
    const int shift = 8 * channel;
    // With kHam8Model, held 87 and value 32 give 32 * 4 | (87 & 3) = 131.
    const int value = modified(static_cast<int>((held >> shift) & 0xFF), valueOf(code));
    return (held & ~(0xFFu << shift)) | static_cast<ColourValue>(value) << shift;
}

ColourValue DecodingModel::paletteColour(int red, int green, int blue) const {
    // Adding half a step rounds to the nearest multiple: with step 17, 100 becomes 108 / 17 * 17 =
    // 102, and 255 stays 255.
    const auto nearest = [this](int level) { return (level + paletteStep / 2) / paletteStep * paletteStep; };
    return colourValue(nearest(red), nearest(green), nearest(blue));
}

Frame decodeCodes(const DecodingModel& model, const Palette& palette, std::span<const CodeByte> codes, FrameSize size) {
    return decodeCodes(model, std::span(&palette, 1), codes, size);
}

Frame decodeCodes(const DecodingModel& model, std::span<const Palette> rowPalettes, std::span<const CodeByte> codes,
                  FrameSize size) {
    Frame shown(size);
    ColourValue held = colourValue(0, 0, 0);
    for (int y = 0; y < size.height; ++y) {
        const Palette& palette = rowPalettes[rowPalettes.size() == 1 ? 0 : static_cast<std::size_t>(y)];
        // Must precede the row's codes, since a leading modify keeps two channels of this colour.
        held = model.rowStart(held, palette);
        const auto rowCodes = codes.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width));
        const auto row = shown.row(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            held = model.after(held, rowCodes[x], palette);
            row[x] = held;
        }
    }
    return shown;
}

}  // namespace ham
