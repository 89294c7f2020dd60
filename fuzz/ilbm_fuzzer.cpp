// Feeds arbitrary bytes to the ILBM reader: it must refuse them with a message or show a whole picture.

#include "conversion/encoding/ilbm_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ham::IlbmReading read = ham::readIlbm({data, size});
    if (read.picture ? !read.problem.empty() || read.picture->shown.pixels().empty() : read.problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
