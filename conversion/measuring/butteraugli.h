#pragma once
// butteraugli, libjxl's psychovisual distance between two pictures: about 1
// where a difference is just noticed, more the more it shows. Computed by
// libjxl for sRGB pictures on a display of 80 cd/m2, as its own butteraugli
// tool does.

#include "conversion/encoding/frame.h"

#include <vector>

namespace ham {

struct Butteraugli {
    double distance = 0;      // the largest over the picture, the figure butteraugli is known by
    FrameSize size{};
    std::vector<float> map;   // the distance at each pixel, row by row: where the difference is seen
};

// Both frames the same size. Throws std::runtime_error when libjxl cannot compute it.
Butteraugli butteraugli(const Frame& original, const Frame& changed);

}  // namespace ham
