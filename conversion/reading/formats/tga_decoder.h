#pragma once
// A decoder for TGA files: colour-mapped, true-colour and grey pictures,
// uncompressed or run-length coded, stored from any corner, with alpha.
// Plain C++: bytes in, pixels out.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace hamconv {

// Why a TGA file cannot be read, in words for the user.
class TgaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TgaSize {
    int width = 0;
    int height = 0;
};

struct TgaPicture {
    int width = 0;
    int height = 0;
    enum class Alpha { None, Straight, Premultiplied } alpha = Alpha::None;
    // 0xAARRGGBB, row by row from the top.
    std::vector<std::uint32_t> pixels;
};

// TGA has no signature: whether the file starts with a header that holds a
// picture this decoder reads (of any size).
bool startsAsTga(std::span<const std::uint8_t> file);

// Whether the file is a TGA by its content alone: such a header, and the
// TGA 2.0 footer at the very end of the file.
bool recognisedAsTga(std::span<const std::uint8_t> file);

// The size the header declares. Throws TgaError for a damaged or unsupported
// header, or one of more than maxPixels.
TgaSize readTgaSize(std::span<const std::uint8_t> file, std::int64_t maxPixels);

// Throws TgaError for a damaged or unsupported file, or one of more than maxPixels.
TgaPicture decodeTga(std::span<const std::uint8_t> file, std::int64_t maxPixels);

}  // namespace hamconv
