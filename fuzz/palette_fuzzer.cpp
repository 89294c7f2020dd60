// Feeds arbitrary bytes to the palette file readers: they must refuse them
// with a message or give between 1 and kMaxPaletteFileColours colours.

#include "conversion/encoding/palette_files.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ham::PaletteReading read = ham::readPaletteFile({data, size});
    const bool good = !read.colours.empty() && read.colours.size() <= ham::kMaxPaletteFileColours;
    if (good ? !read.problem.empty() : read.problem.empty() || !read.colours.empty()) {
        __builtin_trap();
    }
    return 0;
}
