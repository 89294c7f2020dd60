#pragma once
// HEIF (HEIC) and AVIF pictures, read through libheif.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <span>

namespace hamconv {

// "heif" or "avif" for a file that begins as one that libheif reads, otherwise empty.
QByteArray heifFormat(std::span<const std::uint8_t> start);

// The primary image as libheif shows it: rotated, mirrored and cropped as the
// file declares, 10- and 12-bit pictures at 16 bits a channel, with alpha.
// Its colour space (an ICC profile, or the primaries and transfer of nclx
// colour) is set on the image; any other image (thumbnail, depth, gain map) is
// ignored. Throws ConversionError.
QImage decodeHeif(std::span<const std::uint8_t> file);

}  // namespace hamconv
