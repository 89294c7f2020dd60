#pragma once
// The picture area a file describes, and the colour values it holds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ham {

// The HAM file's frame, the default one.
inline constexpr int kFrameWidth = 448;
inline constexpr int kFrameHeight = 1120;
inline constexpr int kFramePixels = kFrameWidth * kFrameHeight;

struct FrameSize {
    int width = kFrameWidth;
    int height = kFrameHeight;
    std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    bool operator==(const FrameSize&) const = default;
};

// A pixel's width to its height as shown: 1:1 unless a file's display mode says otherwise.
struct PixelAspect {
    int x = 1;
    int y = 1;
    bool operator==(const PixelAspect&) const = default;
};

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

// width x height colour values, row by row from the top.
class Frame {
public:
    explicit Frame(FrameSize size = {}, ColourValue fill = 0) : size_(size), pixels_(size.pixels(), fill) {}
    explicit Frame(ColourValue fill) : Frame(FrameSize{}, fill) {}

    FrameSize size() const { return size_; }
    int width() const { return size_.width; }
    int height() const { return size_.height; }

    ColourValue at(int x, int y) const { return pixels_[index(x, y)]; }
    void set(int x, int y, ColourValue c) { pixels_[index(x, y)] = c; }

    std::span<const ColourValue> row(int y) const { return {pixels_.data() + index(0, y), rowLength()}; }
    std::span<ColourValue> row(int y) { return {pixels_.data() + index(0, y), rowLength()}; }
    // Every pixel in scan order.
    std::span<const ColourValue> pixels() const { return pixels_; }
    std::span<ColourValue> pixels() { return pixels_; }

    bool operator==(const Frame&) const = default;

private:
    std::size_t rowLength() const { return static_cast<std::size_t>(size_.width); }
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * rowLength() + static_cast<std::size_t>(x);
    }
    FrameSize size_;
    std::vector<ColourValue> pixels_;
};

}  // namespace ham
