#include "conversion/reading/picture_formats.h"

#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/bmp.h"
#include "conversion/reading/formats/gif.h"
#include "conversion/reading/formats/ham.h"
#include "conversion/reading/formats/heif.h"
#include "conversion/reading/formats/icon.h"
#include "conversion/reading/formats/iff.h"
#include "conversion/reading/formats/jpeg.h"
#include "conversion/reading/formats/jxl.h"
#include "conversion/reading/formats/png.h"
#include "conversion/reading/formats/pnm.h"
#include "conversion/reading/formats/tga.h"
#include "conversion/reading/formats/tiff.h"
#include "conversion/reading/formats/webp.h"

#include <algorithm>
#include <cstring>

namespace hamconv {
namespace {

// XPM (whose comment may come after others) and TGA have no signature; a HAM
// file's is its palette header. Decoding costs, measured here with
// hamconv-cli convert --jobs 1 on pictures of one colour (the cheapest to
// store, not to decode) and on real ones: at 35 megapixels (an A4 page at
// 600 dpi) about 1.5 s with libheif or libjxl, at 67 megapixels 3 to 4.5 s;
// Qt's and our own decoders stay near 2 s up to the loader's limit, and the
// IFF reader stops at 16 megapixels, a fraction of a second.
constexpr std::int64_t kLibraryMaxPixels = std::int64_t{48} * 1000 * 1000;

constexpr PictureFormat kFormats[] = {
    {"bmp", "BMP", {"bmp"}, "image/bmp", PictureDecoder::Bitmap, startsAsBmp, {}, &kBmpReading},
    {"png", "PNG", {"png"}, "image/png", PictureDecoder::Qt, startsAsPng, {}, &kPngReading},
    {"jpeg", "JPEG", {"jpeg", "jpg", "jpe", "jfif"}, "image/jpeg", PictureDecoder::Qt, startsAsJpeg, {}, &kJpegReading},
    {"gif", "GIF", {"gif"}, "image/gif", PictureDecoder::Qt, startsAsGif, {}, &kGifReading},
    {"tiff", "TIFF", {"tif", "tiff"}, "image/tiff", PictureDecoder::Qt, startsAsTiff, {}, &kTiffReading},
    {"webp", "WebP", {"webp"}, "image/webp", PictureDecoder::Qt, startsAsWebp, {}, &kWebpReading},
    {"heif", "HEIF/HEIC", {"heic", "heif"}, "image/heif", PictureDecoder::Libheif, startsAsHeif, {kLibraryMaxPixels},
     &kHeifReading},
    {"avif", "AVIF", {"avif"}, "image/avif", PictureDecoder::Libheif, startsAsHeif, {kLibraryMaxPixels}, &kHeifReading},
    {"jxl", "JPEG XL", {"jxl"}, "image/jxl", PictureDecoder::Libjxl, isJxl, {kLibraryMaxPixels}, &kJxlReading},
    {"xpm", "XPM", {"xpm"}, "image/x-xpixmap", PictureDecoder::Qt, nullptr, {}, &kQtPluginReading},
    {"pbm", "PBM", {"pbm"}, "image/x-portable-bitmap", PictureDecoder::Qt, startsAsPnm, {}, &kQtPluginReading},
    {"pgm", "PGM", {"pgm"}, "image/x-portable-graymap", PictureDecoder::Qt, startsAsPnm, {}, &kQtPluginReading},
    {"ppm", "PPM", {"ppm"}, "image/x-portable-pixmap", PictureDecoder::Qt, startsAsPnm, {}, &kQtPluginReading},
    {"ico", "ICO", {"ico"}, "image/vnd.microsoft.icon", PictureDecoder::Qt, startsAsIco, {}, &kIconReading},
    {"cur", "CUR", {"cur"}, "image/x-win-bitmap", PictureDecoder::Qt, startsAsCur, {}, &kIconReading},
    {"icns", "ICNS", {"icns"}, "image/x-icns", PictureDecoder::Qt, startsAsIcns, {}, &kIconReading},
    {"tga", "TGA", {"tga", "icb", "vda", "vst"}, "image/x-tga", PictureDecoder::Targa, nullptr, {}, &kTgaReading},
    {"iff", "IFF", {"iff", "ilbm", "lbm", "rgb8", "deep"}, "image/x-ilbm", PictureDecoder::Amiga, ham::isIffPicture, {},
     &kIffReading},
    {"ham", "HAM", {"ham"}, "", PictureDecoder::Amiga, ham::startsAsHamFile, {}, &kHamFileReading},
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

}  // namespace

std::span<const PictureFormat> pictureFormats() { return kFormats; }

const PictureFormat* formatForExtension(std::string_view extension) {
    for (const PictureFormat& format : kFormats) {
        for (const std::string_view known : format.extensions) {
            if (!known.empty() && sameIgnoringCase(known, extension)) {
                return &format;
            }
        }
    }
    return nullptr;
}

const PictureFormat* formatNamed(std::string_view name) {
    for (const PictureFormat& format : kFormats) {
        if (sameIgnoringCase(format.name, name)) {
            return &format;
        }
    }
    return formatForExtension(name);
}

std::string pictureFormatTitles() {
    std::string titles;
    for (const PictureFormat& format : kFormats) {
        titles += (titles.empty() ? "" : ", ") + std::string(format.title);
    }
    return titles;
}

std::string pictureFormatLines(int indent) {
    const std::string margin(static_cast<std::size_t>(indent), ' ');
    std::string lines;
    std::string line = margin + "Pictures:";
    const std::string text = pictureFormatTitles() + ".";
    for (std::size_t at = 0; at < text.size();) {
        // Words end at spaces after commas; "JPEG XL" stays whole.
        std::size_t end = text.find(", ", at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string word = text.substr(at, end - at);
        if (line.size() + 1 + word.size() > 80) {
            lines += line + "\n";
            line = margin;
        } else {
            line += " ";
        }
        line += word;
        at = end + 1;
    }
    return lines + line + "\n";
}

std::string pictureExtensions() {
    std::string extensions;
    for (const PictureFormat& format : kFormats) {
        for (const std::string_view extension : format.extensions) {
            if (!extension.empty()) {
                extensions += (extensions.empty() ? "" : " ") + std::string(extension);
            }
        }
    }
    return extensions;
}

std::string pictureMimeTypes() {
    std::string types;
    for (const PictureFormat& format : kFormats) {
        if (!format.mimeType.empty()) {
            types += std::string(format.mimeType) + ";";
        }
    }
    return types;
}

}  // namespace hamconv
