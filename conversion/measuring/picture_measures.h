#pragma once
// How close a shown frame is to its source: PSNR as the pixels stand, PSNR
// "at a distance" (both frames blurred first, as the eye averages neighbouring
// pixels at a normal viewing distance), the mean CIEDE2000 colour difference,
// and the two perceptual measures that rank as the eye does, SSIMULACRA2 and
// butteraugli (their own headers say more).

#include "conversion/encoding/frame.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ham {

struct PictureMeasures {
    double psnr;            // dB over the RGB channels
    double psnrAtDistance;  // dB, both frames blurred with a Gaussian of sigma 1 pixel
    double meanCiede2000;   // mean over the pixels, sRGB under D65
    // Only for frames of up to kPerceptualMeasuresLimit pixels: larger ones
    // would cost them seconds and gigabytes (butteraugli above all).
    std::optional<double> ssimulacra2;  // 100 the same, 90 no difference seen, 70 high quality, 50 medium
    std::optional<double> butteraugli;  // libjxl's largest distance: 1 just noticed
};

// A megapixel (1024 x 1024): twice the HAM file's frame, and more than any Amiga display mode shows.
inline constexpr std::size_t kPerceptualMeasuresLimit = std::size_t{1} << 20;

// The address space the perceptual measures of frames of this size take at
// their peak, the threads that compute them included: libjxl ends the process
// when one of butteraugli's allocations fails, so it must be there before.
std::int64_t perceptualMeasuresBytes(FrameSize size);

// Both frames are the same size. With butteraugliMap, butteraugli's distance
// at each pixel is kept there too, row by row: where the difference is seen
// (left empty where the perceptual measures are not computed).
PictureMeasures measuresBetween(const Frame& source, const Frame& shown, std::vector<float>* butteraugliMap = nullptr);

// dB between the two frames once both are blurred with a Gaussian of sigma 1
// pixel (radius 3, edges repeated), over the RGB channels.
double psnrAtDistance(const Frame& a, const Frame& b);

struct Lab {
    double l, a, b;
};
Lab labOf(ColourValue colour);  // sRGB to CIELAB, D65 white

// The CIEDE2000 difference between two colours (kL = kC = kH = 1).
double ciede2000(const Lab& one, const Lab& two);
double ciede2000(ColourValue a, ColourValue b);  // as sRGB

// The mean CIEDE2000 difference over all pixels.
double meanCiede2000(const Frame& a, const Frame& b);

}  // namespace ham
