// Feeds arbitrary bytes to the IFF picture reader (every kind it reads): it must
// refuse them with a message or show a whole picture, of the size its header
// declares, with alpha for every pixel where it has any.

#include "conversion/encoding/ilbm_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
