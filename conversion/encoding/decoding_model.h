#pragma once
// How a decoder turns hold-and-modify codes into colours, as a value: the rules
// an encoder searches under and a reader follows. One model for the HAM file,
// one each for the Amiga's HAM8 and HAM6 modes.
//
// A code holds a kind above modifyBits (0: a palette code, 1-3: a modify of
// one channel) and below them a palette index or a modify value. Colours are
// always 8-bit channels; a model with 4-bit channels shows channel c as c * 17.

#include "conversion/encoding/frame.h"

#include <array>
#include <cstdint>
#include <span>

namespace ham {

inline constexpr int kPaletteSize = 64;  // the most base colours any model has
using Palette = std::array<ColourValue, kPaletteSize>;
using CodeByte = std::uint8_t;

struct DecodingModel {
    int paletteSize;    // base colours: entries 0 .. paletteSize - 1 are used
    int paletteStep;    // every palette channel is a multiple of it: 1 (8 bits) or 17 (4 bits)
    int modifyBits;     // width of a modify value
    int modifyStep;     // what a unit of modify value is worth in channel levels
    int keptBits;       // the low bits of a channel that a modify leaves as they were
    std::array<int, 3> kindOfChannel;  // the kind that modifies red, green, blue
    // Each row starts from palette entry 0, as the Amiga's display does, rather
    // than from the last colour of the row above. The encoders then give every
    // row a palette code first, so that readers that start rows from black agree.
    bool rowsStartAfresh;

    int highestModifyValue() const { return (1 << modifyBits) - 1; }
    int valueOf(CodeByte code) const { return code & highestModifyValue(); }
    // The channel a code modifies: 0 red, 1 green, 2 blue, or -1 for a palette code.
    int channelOf(CodeByte code) const;
    CodeByte modifyCode(int channel, int value) const {
        return static_cast<CodeByte>(kindOfChannel[static_cast<std::size_t>(channel)] << modifyBits | value);
    }
    // A channel after a modify to value, from held before it.
    int modified(int held, int value) const { return value * modifyStep | (held & keptBits); }
    // The colour held after a code.
    ColourValue after(ColourValue held, CodeByte code, const Palette& palette) const;
    // The nearest colour a palette entry can hold.
    ColourValue paletteColour(int red, int green, int blue) const;
    // The colour held before each row's first code (black before the first row).
    ColourValue rowStart(ColourValue endOfRowAbove, const Palette& palette) const {
        return rowsStartAfresh ? palette[0] : endOfRowAbove;
    }
};

// The HAM file: a modify sets a channel to value * 4, kinds red, green, blue; rows carry on.
inline constexpr DecodingModel kHamFileModel{64, 1, 6, 4, 0, {1, 2, 3}, false};
// HAM8: 64 base colours of 24 bits; a modify sets a channel's top 6 bits and
// keeps its low 2; the kinds are ordered blue, red, green.
inline constexpr DecodingModel kHam8Model{64, 1, 6, 4, 3, {2, 3, 1}, true};
// HAM6: 16 base colours of 12 bits, 4-bit channels; kinds as in HAM8.
inline constexpr DecodingModel kHam6Model{16, 17, 4, 17, 0, {2, 3, 1}, true};

// What a decoder following the model shows for codes in pixel order.
Frame decodeCodes(const DecodingModel& model, const Palette& palette, std::span<const CodeByte> codes, FrameSize size);
// The same with a palette for each row (size.height of them, or one for
// every row), as when the palette changes between lines.
Frame decodeCodes(const DecodingModel& model, std::span<const Palette> rowPalettes, std::span<const CodeByte> codes,
                  FrameSize size);

}  // namespace ham
