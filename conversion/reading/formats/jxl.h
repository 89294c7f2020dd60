#pragma once
// JPEG XL pictures, read through libjxl.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <span>

namespace hamconv {

struct FormatReading;
extern const FormatReading kJxlReading;

// Whether the bytes begin as a JPEG XL codestream or container.
bool isJxl(std::span<const std::uint8_t> start);

// libjxl may hold this much besides the picture it returns; a picture that
// needs more is refused as too large.
inline constexpr std::int64_t kMaxJxlDecoderBytes = std::int64_t{512} * 1024 * 1024;

// A still picture may be composed of many layers, and an animation's first
// frame too; each layer is decoded in full before they are blended.
inline constexpr int kMaxJxlLayers = 256;

// The first frame as libjxl shows it: upright as its orientation says, with
// alpha, more than 8 bits a channel at 16. Lossy (XYB) pictures come out in
// sRGB; others carry their colour space on the image. A JPEG stored losslessly
// is decoded to its pixels. checkSize is called with the upright size once
// the header is read, before any pixels are decoded, and may throw to refuse
// it. Pictures composed of more than kMaxJxlLayers layers are refused before
// any is decoded. Throws ConversionError.
QImage decodeJxl(std::span<const std::uint8_t> file, const std::function<void(QSize)>& checkSize);

}  // namespace hamconv
