#pragma once
// HEIF (HEIC) and AVIF pictures: their signature, the walk of their boxes
// that tells what decoding will cost (heif_header.cpp), and their reading
// through libheif (heif_decoder.cpp).

#include "conversion/reading/picture_limits.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <span>
#include <string>

namespace hamconv {

struct FormatReading;
extern const FormatReading kHeifReading;

// "heif" or "avif" for a file that begins as one that libheif reads, otherwise empty.
QByteArray heifFormat(std::span<const std::uint8_t> start);

bool startsAsHeif(std::span<const std::uint8_t> start);

// The primary image of a HEIF or AVIF as its item properties declare it, and
// the tiles (and alpha) libheif decodes for it, each with its own declared size.
inline constexpr std::int64_t kMaxHeifTiles = 4096;
HeaderCheck checkHeif(std::span<const std::uint8_t> file);

// Where the boxes that describe the picture (meta, iprp, ipco) stop fitting
// one inside another, for the user ("its ipco box breaks off after its hvcC
// box"); empty if they fit. libheif then says only that there is no meta box.
std::string heifBoxProblem(std::span<const std::uint8_t> file);

// The primary image as libheif shows it: rotated, mirrored and cropped as the
// file declares, 10- and 12-bit pictures at 16 bits a channel, with alpha.
// Its colour space (an ICC profile, or the primaries and transfer of nclx
// colour) is set on the image; any other image (thumbnail, depth, gain map) is
// ignored. Throws ConversionError.
QImage decodeHeif(std::span<const std::uint8_t> file);

}  // namespace hamconv
