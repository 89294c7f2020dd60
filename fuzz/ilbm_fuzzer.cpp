// Feeds arbitrary bytes to the IFF picture reader (every kind it reads): it must
// refuse them with a message or show a whole picture, of the size its header
// declares, with alpha for every pixel where it has any. The same bytes as a
// HAM picture for the Amiga's display: refused with a message, or codes for
// every pixel that lay out into whole planes and a copper list that ends.

#include "conversion/encoding/amiga_display.h"
#include "conversion/encoding/ilbm_file.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkHamLayout(std::span<const std::uint8_t> file) {
    const ham::HamIlbmReading read = ham::readHamIlbm(file);
    if (!read.encoding) {
        if (read.problem.empty()) {
            __builtin_trap();
        }
        return;
    }
    const ham::Encoding& encoding = *read.encoding;
    const auto height = static_cast<std::size_t>(encoding.size.height);
    if (encoding.codes.size() != encoding.size.pixels() ||
        (!encoding.linePalettes.empty() && encoding.linePalettes.size() != height)) {
        __builtin_trap();
    }
    const ham::AmigaLayout layout = ham::amigaLayoutOf(encoding);
    if (!layout.words) {
        if (layout.problem.empty()) {
            __builtin_trap();
        }
        return;
    }
    const ham::AmigaPictureWords& words = *layout.words;
    const auto& d = words.display;
    const std::size_t copper = words.copper.size();
    if (words.planes.size() != static_cast<std::size_t>(d.rowBytes * d.planes) * height || copper < 2 ||
        words.copper[copper - 2] != 0xFFFF || words.copper[copper - 1] != 0xFFFE) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkHamLayout({data, size});
    const ham::IlbmReading read = ham::readIlbm({data, size});
    const ham::IlbmSizeReading declared = ham::readIlbmSize({data, size});
    if (!read.picture) {
        if (read.problem.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    const ham::Frame& shown = read.picture->shown;
    const std::size_t alpha = read.picture->alpha.size();
    if (!read.problem.empty() || shown.pixels().empty() || !declared.size || *declared.size != shown.size() ||
        (alpha != 0 && alpha != shown.pixels().size()) || !ham::isIffPicture({data, size})) {
        __builtin_trap();
    }
    return 0;
}
