// Feeds arbitrary bytes to the BMP decoder: it must refuse them cleanly or decode them.

#include "conversion/reading/formats/bmp_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        // A smaller size limit than the tool's keeps the fuzzer fast; the code paths are the same.
        const hamconv::BmpPicture picture = hamconv::decodeBmp({data, size}, 1 << 20);
        // Every decoded pixel must be there to read.
        std::uint32_t all = 0;
        for (std::uint32_t pixel : picture.pixels) {
            all |= pixel;
        }
        if (picture.embeddedFormat == nullptr &&
            picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
            __builtin_trap();
        }
        (void)all;
    } catch (const hamconv::BmpError&) {
    }
    return 0;
}
