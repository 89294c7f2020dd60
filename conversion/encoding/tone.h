#pragma once
// The picture's tone, adjusted before it is encoded: brightness and saturation
// in linear light, where light adds up as it does on the screen; contrast and
// gamma on the sRGB levels, which the eye sees about evenly spaced; sharpening
// last, on the levels the encoder is given.

#include "conversion/encoding/frame.h"

#include <string_view>

namespace ham {

struct ToneAdjustments {
    double brightness = 0;  // in stops: +1 doubles the light, -1 halves it
    double contrast = 1;    // levels spread from mid-grey by this factor
    double saturation = 1;  // colours from their grey of the same luminance by this factor; 0 grey
    double gamma = 1;       // levels raised to 1 / gamma: above 1 lightens the middle tones
    double sharpen = 0;     // unsharp mask of radius 1 pixel: this share of the detail added again

    bool operator==(const ToneAdjustments&) const = default;
    // Whether they do nothing: then the frame is encoded as it is, to the byte.
    bool neutral() const { return *this == ToneAdjustments{}; }
};

// Each adjustment by its command-line name, with its range, the window's step
// and its title and help.
struct ToneAdjustmentKind {
    std::string_view name;
    double ToneAdjustments::*value;
    double lowest;
    double highest;
    double step;
    std::string_view title;      // in the window's menu
    std::string_view valueName;  // in the help
    std::string_view help;
};

inline constexpr ToneAdjustmentKind kToneAdjustments[] = {
    {"brightness", &ToneAdjustments::brightness, -4, 4, 0.25, "Brightness", "STOPS",
     "Brighten or darken the picture before encoding, in stops of linear light, -4 to 4: 1 doubles the light, -1 "
     "halves it (default 0)."},
    {"contrast", &ToneAdjustments::contrast, 0, 4, 0.1, "Contrast", "F",
     "Spread the levels from mid-grey by F, 0 to 4: above 1 more contrast, below less (default 1)."},
    {"saturation", &ToneAdjustments::saturation, 0, 4, 0.1, "Saturation", "F",
     "Colours F times as far from the grey of their luminance, in linear light, 0 to 4: 0 grey, above 1 more "
     "colourful (default 1)."},
    {"gamma", &ToneAdjustments::gamma, 0.1, 10, 0.1, "Gamma", "G",
     "Levels raised to 1/G, 0.1 to 10: above 1 lightens the middle tones, below darkens them (default 1)."},
    {"sharpen", &ToneAdjustments::sharpen, 0, 4, 0.25, "Sharpening", "AMOUNT",
     "Sharpen with an unsharp mask of radius 1 pixel, 0 to 4: the detail added again AMOUNT times (default 0)."},
};

// The frame with its tone adjusted; the frame itself when they are neutral.
// Bits 24-31 of each pixel are kept.
Frame adjustedTone(const Frame& frame, const ToneAdjustments& tone);

}  // namespace ham
