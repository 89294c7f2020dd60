#pragma once
// How close a shown frame is to its source, by three measures: PSNR as the
// pixels stand, PSNR "at a distance" (both frames blurred first, as the eye
// averages neighbouring pixels at a normal viewing distance), and the mean
// CIEDE2000 colour difference.

#include "conversion/encoding/frame.h"

namespace ham {

struct PictureMeasures {
    double psnr;            // dB over the RGB channels
    double psnrAtDistance;  // dB, both frames blurred with a Gaussian of sigma 1 pixel
    double meanCiede2000;   // mean over the pixels, sRGB under D65
};

// Both frames are the same size.
PictureMeasures measuresBetween(const Frame& source, const Frame& shown);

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
