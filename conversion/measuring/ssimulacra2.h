#pragma once
// SSIMULACRA 2.1, the perceptual measure image-codec engineers rank by: how a
// person would rate a changed picture against its original, 100 for the same
// picture, about 90 where no difference is seen, 70 high quality, 50 medium,
// 30 low (and below 0 for the worst). Computed as its authors describe it
// (SSIMULACRA 2.1, April 2023): both pictures in linear light, then in the XYB
// colour space, at six scales; at each an SSIM map, a map of edges the changed
// picture has and the original has not, and one of the other way round, each
// summed up by its mean and its 4-norm; their weighted sum mapped to the score.
//
// Encoders compare many candidates with one original: Ssimulacra2Original
// does the original's half of the work once.

#include "conversion/encoding/frame.h"

#include <array>
#include <memory>
#include <vector>

namespace ham {

class Ssimulacra2Original {
public:
    explicit Ssimulacra2Original(const Frame& original);
    ~Ssimulacra2Original();
    Ssimulacra2Original(Ssimulacra2Original&&) noexcept;
    Ssimulacra2Original& operator=(Ssimulacra2Original&&) noexcept;

    // The score of a picture of the original's size against the original.
    // Pictures under 8 pixels a side have no scale to compare at: 100.
    double scoreOf(const Frame& changed) const;

    struct Scale;  // the original at one scale, as every comparison needs it

private:
    FrameSize size_;
    std::vector<Scale> scales_;
};

// The score of one picture against another of the same size.
double ssimulacra2(const Frame& original, const Frame& changed);

}  // namespace ham
