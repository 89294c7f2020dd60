#pragma once
// butteraugli, libjxl's psychovisual distance between two pictures: about 1
// where a difference is just noticed, more the more it shows. Computed by
// libjxl for sRGB pictures on a display of 80 cd/m2, as its own butteraugli
// tool does.

#include "conversion/encoding/frame.h"

#include <cstdint>
#include <vector>

namespace ham {

struct Butteraugli {
    double distance = 0;      // the largest over the picture, the figure butteraugli is known by
    FrameSize size{};
    std::vector<float> map;   // the distance at each pixel, row by row: where the difference is seen
};

// The address space computing it takes at its peak for frames of this size,
// found under limits of it (ulimit -v): 101 MB for 64 x 64 pixels, 201 MB for
// 800 x 800, 319 MB for 1024 x 1024, on two threads. Kept above those: 300
// bytes a pixel, the most each further pixel took, and 8 MB a thread.
std::int64_t butteraugliPeakBytes(FrameSize size);

// Both frames the same size. Throws std::runtime_error when libjxl cannot compute it.
Butteraugli butteraugli(const Frame& original, const Frame& changed);

}  // namespace ham
