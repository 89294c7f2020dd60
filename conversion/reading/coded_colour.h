#pragma once
// Colour described by code points, as HEIF's nclx, PNG's cICP and JPEG XL's
// colour encoding carry them (the numbers of ITU-T H.273): primaries and
// transfer. SDR colour becomes a colour space for Qt to convert; HDR colour
// (PQ, HLG) is mapped to sRGB here, as Qt does not know it, from the peak the
// file declares.

#include <QColorSpace>
#include <QImage>

namespace hamconv {

struct CodedColour {
    int primaries = 2;  // 1 BT.709 (sRGB), 9 BT.2020, 12 Display P3; 2 unspecified
    int transfer = 2;   // 1, 6, 14, 15 BT.709 family, 13 sRGB, 8 linear, 16 PQ, 18 HLG; 2 unspecified
    // The brightest level in cd/m2 the file declares for its PQ signal (its content light level, else its
    // mastering display's peak); 0 where it declares none.
    double declaredPeakNits = 0;
};

inline constexpr int kTransferPq = 16;
inline constexpr int kTransferHlg = 18;

inline bool isHdr(const CodedColour& colour) {
    return colour.transfer == kTransferPq || colour.transfer == kTransferHlg;
}

// The colour space of SDR colour. Transfers of the BT.709 family count as
// sRGB's, as viewers show them; unknown primaries as sRGB's.
QColorSpace colourSpaceOf(const CodedColour& colour);

// Reference white: the level that SDR white stands for in HDR, as BT.2408 puts
// it: 203 cd/m2 in PQ, and in HLG the 75 % signal, which a 1000 cd/m2 display
// shows at 203 cd/m2.
inline constexpr double kReferenceWhiteNits = 203;
inline constexpr double kHlgDisplayNits = 1000;

// A PQ signal is mapped from the peak its file declares where that is to be
// believed: above reference white and below PQ's ceiling of 10000 cd/m2, which
// writers put when they know no peak; otherwise from 1000 cd/m2, the usual
// mastering display's. HLG is mapped from the display it is made for.
inline constexpr double kDefaultPqPeakNits = 1000;
double sourcePeakNits(const CodedColour& colour);

// Maps a picture whose samples are PQ or HLG signals in the colour's primaries
// to sRGB: reference white at white, and every colour below it that sRGB holds
// as it stands. Luminance above white is brought down from the source's peak
// by BT.2390's tone curve (hdr_tone_map.h), each colour keeping its
// chromaticity; colours then outside sRGB, the highlights and the colours of
// wider primaries, are brought in keeping their hue. The image comes out at
// 16 bits a channel, alpha kept, in sRGB. Throws ConversionError when its
// memory cannot be had.
void mapHdrToSRgb(QImage& image, const CodedColour& colour);

}  // namespace hamconv
