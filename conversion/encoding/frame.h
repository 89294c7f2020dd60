#pragma once
// The fixed picture area a HAM file describes, and the colour values it holds.

#include <cstdint>
#include <span>
#include <vector>

namespace ham {

inline constexpr int kFrameWidth = 448;
inline constexpr int kFrameHeight = 1120;
inline constexpr int kFramePixels = kFrameWidth * kFrameHeight;

// A pixel as read from a picture: red in bits 0-7, green in 8-15, blue in 16-23.
// Bits 24-31 are 0, except 0xFFFFFFFF for a position outside a bitmap picture.
using ColourValue = std::uint32_t;
inline constexpr ColourValue kOutsidePicture = 0xFFFFFFFFu;

inline constexpr int redOf(ColourValue c) { return static_cast<int>(c & 0xFF); }
inline constexpr int greenOf(ColourValue c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int blueOf(ColourValue c) { return static_cast<int>((c >> 16) & 0xFF); }
inline constexpr ColourValue colourValue(int red, int green, int blue) {
    return static_cast<ColourValue>(red) | static_cast<ColourValue>(green) << 8 |
           static_cast<ColourValue>(blue) << 16;
}

// kFrameWidth x kFrameHeight colour values, row by row from the top.
class Frame {
public:
    Frame() : pixels_(kFramePixels, 0) {}
    explicit Frame(ColourValue fill) : pixels_(kFramePixels, fill) {}

    ColourValue at(int x, int y) const { return pixels_[index(x, y)]; }
    void set(int x, int y, ColourValue c) { pixels_[index(x, y)] = c; }

    std::span<const ColourValue, kFrameWidth> row(int y) const {
        return std::span<const ColourValue, kFrameWidth>(pixels_.data() + index(0, y), kFrameWidth);
    }
    std::span<ColourValue, kFrameWidth> row(int y) {
        return std::span<ColourValue, kFrameWidth>(pixels_.data() + index(0, y), kFrameWidth);
    }

    bool operator==(const Frame&) const = default;

private:
    static std::size_t index(int x, int y) {
        return static_cast<std::size_t>(y) * kFrameWidth + static_cast<std::size_t>(x);
    }
    std::vector<ColourValue> pixels_;
};

}  // namespace ham
