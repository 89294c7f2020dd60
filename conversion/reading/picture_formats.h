#pragma once
// The picture formats the tool reads, described as data in one table: what
// names them (extensions, MIME types, the title the help and the man page
// use), how a file of each starts, which decoder reads it, what decoding it
// may cost beside its file, and how it is read (each format's own file under
// formats/). The loader, the command line's help (and so the man pages), the
// desktop entry and the bash completion read it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hamconv {

// The decoder of a format: Qt's image plugins, or one of our own or a library's.
enum class PictureDecoder { Qt, Bitmap, Targa, Amiga, Libheif, Libjxl };

// What decoding a picture of the format may cost: at most maxPixels, about
// two seconds of one core's time from the file to the frame with the format's
// decoder, whatever the pixels hold; when 0, only the loader's limits on
// what is decoded (kMaxPixels) apply. Cost follows the pixels, not the bytes: a smooth picture of few bytes is
// a real one.
struct DecodingCost {
    std::int64_t maxPixels = 0;
};

// How a format is read: its decoder's steps and the format's own around them (format_reading.h).
struct FormatReading;

struct PictureFormat {
    std::string_view name;                       // as the loader and Qt's plugins call it: "jpeg"
    std::string_view title;                      // as the help lists it: "JPEG"
    std::array<std::string_view, 5> extensions;  // the first ones; the rest empty
    std::string_view mimeType;                   // as the desktop entry lists it; empty where the desktop has none
    PictureDecoder decoder;
    // Whether a file's first bytes are this format's; nullptr for a format with no signature.
    bool (*startsAs)(std::span<const std::uint8_t> start);
    DecodingCost cost;
    const FormatReading* reading;
};

std::span<const PictureFormat> pictureFormats();

// The format of that name, or of that extension; nullptr if the tool reads none. Case is ignored.
const PictureFormat* formatNamed(std::string_view name);
const PictureFormat* formatForExtension(std::string_view extension);

// "BMP, PNG, JPEG, ...": the formats' titles, each once, in the table's order.
std::string pictureFormatTitles();
// "Pictures: BMP, PNG, ...", in lines of at most 80 columns each indented so far, each ending with a line break.
std::string pictureFormatLines(int indent);

// Every extension, separated by spaces; every MIME type, each followed by ';'.
std::string pictureExtensions();
std::string pictureMimeTypes();

}  // namespace hamconv
