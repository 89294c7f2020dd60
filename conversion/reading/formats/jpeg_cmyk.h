#pragma once
// CMYK JPEGs with an embedded CMYK profile, as print shops and magazines make
// them: Qt's decoder turns CMYK into RGB without the profile, so these are
// decoded with libjpeg and their colours brought to sRGB through the profile by lcms2.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <span>

namespace hamconv {

// The JPEG's ICC profile if the JPEG holds four components and the profile is a CMYK one; empty otherwise.
QByteArray jpegCmykProfile(std::span<const std::uint8_t> file);

// Decodes the JPEG at eighths/8 of its size (1 to 8, as libjpeg reduces it) and
// converts its CMYK through the profile to sRGB, as stored (not turned).
// Throws ConversionError.
QImage decodeCmykJpeg(std::span<const std::uint8_t> file, const QByteArray& profile, int eighths);

}  // namespace hamconv
