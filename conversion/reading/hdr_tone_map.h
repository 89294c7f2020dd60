#pragma once
// How HDR light, reference white at 1, becomes SDR colour: the tone curve that
// brings luminance above white down from the picture's peak, and the gamut
// mapping that brings what is still outside sRGB inside keeping its hue.
// Plain arithmetic on linear light; the pictures' samples are coded_colour's.

#include <vector>

namespace hamconv {

// PQ (SMPTE ST 2084): a signal, 0 to 1, to cd/m2 and back.
double pqToNits(double signal);
double nitsToPq(double nits);

// BT.2390's EETF (a Hermite spline in PQ space, slope 1 at its knee, 0 at the
// target's peak), with its knee at reference white: every level up to white
// stays as SDR shows it. The target's peak is where that knee puts it, and
// the range above white is then scaled to the one a 1000 cd/m2 source gets
// (up to about 1.7 times white), so that a level is brought down the more,
// the brighter the peak the picture was graded against. What still passes
// white is the gamut mapping's to bring in.
class HighlightToneCurve {
public:
    explicit HighlightToneCurve(double sourcePeakNits);

    // A luminance, reference white at 1, as the target display shows it.
    float operator()(float luminance) const;

    float targetPeak() const { return targetPeak_; }

private:
    double exact(double luminance) const;

    double sourcePq_, kneePq_, targetPq_;  // PQ signals, the latter two relative to the source peak's
    float sourcePeak_, targetPeak_;        // luminances, reference white at 1
    std::vector<float> table_;             // from white to the source peak, in even steps
};

// Brings a linear sRGB colour with channels outside 0 to 1 inside, keeping its
// hue in Oklab: along the line from the colour towards the grey of Oklab
// lightness 0.5, to the edge of sRGB. Lightness and chroma are traded as
// clipping trades them, but the hue does not turn: orange past white stays
// orange, where clipping makes it yellow. Colours whose clipping is not
// noticed (by less than 0.02 in Oklab) are clipped: near a primary the way to
// the grey goes far to mend a small excess.
void fitIntoSRgb(float (&rgb)[3]);

}  // namespace hamconv
