#pragma once
// A decoder for BMP files: every header version (OS/2 1 and 2, Windows 3 to 5),
// 1 to 32 bits per pixel, RLE4 and RLE8, and bit fields of any width, widened
// to the full 0-255 range. Plain C++: bytes in, pixels out.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hamconv {

// Why a BMP file cannot be read, in words for the user.
class BmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BmpPicture {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    // 0xAARRGGBB, row by row from the top. Pixels an RLE picture leaves
    // undefined are transparent black.
    std::vector<std::uint32_t> pixels;

    // An ICC colour profile stored in the file, to be applied to the pixels; empty if none.
    std::span<const std::uint8_t> iccProfile;

    // A BMP may wrap a whole JPEG or PNG file instead of pixels: then this is
    // that file and its format ("jpeg" or "png"), and pixels is empty.
    std::span<const std::uint8_t> embedded;
    const char* embeddedFormat = nullptr;
};

// Pictures with more pixels than this are refused before any memory is spent.
inline constexpr std::int64_t kMaxBmpPixels = std::int64_t{64} * 1024 * 1024;

// Throws BmpError for a damaged or unsupported file, or one of more than maxPixels.
BmpPicture decodeBmp(std::span<const std::uint8_t> file, std::int64_t maxPixels = kMaxBmpPixels);

}  // namespace hamconv
