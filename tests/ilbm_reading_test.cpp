// The kinds of IFF picture read besides palette ILBM, each from a few bytes put
// together by hand as its format documents describe it, and the damage each is refused for.
#include "conversion/encoding/ilbm_file.h"

#include "conversion/encoding/big_endian.h"
#include "tests/ilbm_files.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace ham {
namespace {

using hamconv::test::bmhdOf;
using hamconv::test::handMadeIff;
using Bytes = std::vector<std::uint8_t>;

// The lines of planes of the given values, each padded to 16 bits: a row's
// planes one after another (ILBM's BODY), or each plane's rows one after another (ACBM's ABIT).
Bytes planesOf(const std::vector<std::uint32_t>& values, FrameSize size, int planes, bool interleaved) {
    const auto lineBytes = static_cast<std::size_t>((size.width + 15) / 16 * 2);
    const auto line = [&](int plane, int y) {
        Bytes bytes(lineBytes, 0);
        for (std::size_t x = 0; x < static_cast<std::size_t>(size.width); ++x) {
            const std::uint32_t bit = values[static_cast<std::size_t>(y * size.width) + x] >> plane & 1;
            bytes[x / 8] |= static_cast<std::uint8_t>(bit << (7 - x % 8));
        }
        return bytes;
    };
    Bytes out;
    for (int outer = 0; outer < (interleaved ? size.height : planes); ++outer) {
        for (int inner = 0; inner < (interleaved ? planes : size.height); ++inner) {
            const Bytes bytes = interleaved ? line(inner, outer) : line(outer, inner);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

Bytes withAspect(Bytes bmhd, int x, int y) {
    bmhd[14] = static_cast<std::uint8_t>(x);
    bmhd[15] = static_cast<std::uint8_t>(y);
    return bmhd;
}

Bytes big(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
    Bytes out;
    for (const auto& [value, bytes] : fields) {
        putBig(out, value, bytes);
    }
    return out;
}

// DGBL: display size, packing, pixel aspect.
Bytes dgblOf(FrameSize size, int compression, int aspectX = 1, int aspectY = 1) {
    Bytes dgbl = big({{static_cast<std::uint32_t>(size.width), 2}, {static_cast<std::uint32_t>(size.height), 2},
                      {static_cast<std::uint32_t>(compression), 2}});
    dgbl.insert(dgbl.end(), {static_cast<std::uint8_t>(aspectX), static_cast<std::uint8_t>(aspectY)});
    return dgbl;
}

// DPEL: the elements' count, then each one's type and bits.
Bytes dpelOf(std::initializer_list<std::pair<int, int>> elements) {
    Bytes dpel = big({{static_cast<std::uint32_t>(elements.size()), 4}});
    for (const auto& [type, bits] : elements) {
        putBig(dpel, static_cast<std::uint32_t>(type), 2);
        putBig(dpel, static_cast<std::uint32_t>(bits), 2);
    }
    return dpel;
}
constexpr int kRed = 1, kGreen = 2, kBlue = 3, kAlpha = 4, kZBuffer = 10;

const Bytes kFourColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // black, red, green, blue
const ColourValue kBlack = colourValue(0, 0, 0), kRedColour = colourValue(255, 0, 0),
                  kGreenColour = colourValue(0, 255, 0), kBlueColour = colourValue(0, 0, 255);

Frame frameOf(FrameSize size, std::vector<ColourValue> colours) {
    Frame frame(size);
    std::copy(colours.begin(), colours.end(), frame.pixels().begin());
    return frame;
}

// Atari ST vertical packing, one VDAT a plane, 32 x 2 pixels of 2 planes. Plane
// 0's words: 0x8000 three times (command 3: the next word repeated), then
// 0x1234 (command -1: one word copied). Plane 1's: 0xFFFF (command 1: a count
// from the data, 1, of the word after it), then 1, 2, 3 (command 0: a count
// from the data, 3, of words copied).
Bytes verticallyPackedBody() {
    const Bytes plane0 = {0, 4, 3, 0xFF, 0x80, 0x00, 0x12, 0x34};
    const Bytes plane1 = {0, 4, 1, 0, 0, 1, 0xFF, 0xFF, 0, 3, 0, 1, 0, 2, 0, 3};
    Bytes body;
    for (const Bytes* plane : {&plane0, &plane1}) {
        body.insert(body.end(), {'V', 'D', 'A', 'T'});
        putBig(body, static_cast<std::uint32_t>(plane->size()), 4);
        body.insert(body.end(), plane->begin(), plane->end());
    }
    return body;
}

struct KindCase {
    const char* name;
    Bytes file;
    Frame shown;
    Bytes alpha;
    PixelAspect aspect;
};

std::vector<KindCase> kindCases() {
    const FrameSize twoByOne{2, 1}, threeByTwo{3, 2};
    const std::vector<std::uint32_t> deep = {0x563412, 0xEFCDAB};            // colour values: red lowest
    const std::vector<std::uint32_t> withAlpha = {0x80563412, 0xFFEFCDAB};  // and alpha in planes 24-31
    const std::vector<std::uint32_t> codes = {1, 2, 3, 3, 0, 1};
    const Frame fourColours = frameOf(threeByTwo, {kRedColour, kGreenColour, kBlueColour, kBlueColour, kBlack, kRedColour});
    const Bytes chunkyRows = {1, 2, 3, 9, 3, 0, 1, 9};  // three pixels a row, padded to four bytes
    const ColourValue a = colourValue(0x10, 0x20, 0x30), b = colourValue(0x40, 0x50, 0x60), c = colourValue(0x70, 0x80, 0x90);

    // Each plane's words fill its first column of 16 pixels top to bottom, then the next.
    Frame vertical(FrameSize{32, 2});
    const std::uint32_t plane0[] = {0x8000, 0x8000, 0x8000, 0x1234}, plane1[] = {0xFFFF, 1, 2, 3};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int word = x / 16 * 2 + y, bit = 15 - x % 16;
            const std::uint32_t code = (plane0[word] >> bit & 1) | (plane1[word] >> bit & 1) << 1;
            vertical.set(x, y, std::array{kBlack, kRedColour, kGreenColour, kBlueColour}[code]);
        }
    }
    return {
        {"ILBM of 24 planes, no CMAP",
         handMadeIff("ILBM", {{"BMHD", withAspect(bmhdOf(twoByOne, 24), 10, 11)},
                              {"BODY", planesOf(deep, twoByOne, 24, true)}}),
         frameOf(twoByOne, {0x563412, 0xEFCDAB}), {}, {10, 11}},
        {"ILBM of 32 planes with alpha, ByteRun1",
         handMadeIff("ILBM", {{"BMHD", bmhdOf(twoByOne, 32, 1)},
                              {"BODY", packByteRun1(planesOf(withAlpha, twoByOne, 32, true))}}),
         frameOf(twoByOne, {0x563412, 0xEFCDAB}), {0x80, 0xFF}, {}},
        {"ACBM", handMadeIff("ACBM", {{"BMHD", bmhdOf(threeByTwo, 2)}, {"CMAP", kFourColours},
                                      {"ABIT", planesOf(codes, threeByTwo, 2, false)}}),
         fourColours, {}, {}},
        {"PBM", handMadeIff("PBM ", {{"BMHD", bmhdOf(threeByTwo, 8)}, {"CMAP", kFourColours}, {"BODY", chunkyRows}}),
         fourColours, {}, {}},
        {"PBM, ByteRun1",
         handMadeIff("PBM ", {{"BMHD", bmhdOf(threeByTwo, 8, 1)}, {"CMAP", kFourColours}, {"BODY", packByteRun1(chunkyRows)}}),
         fourColours, {}, {}},
        // A run of two (with the genlock bit), one of three across the rows' end
        // (its count in the next byte), one of five cut at the last pixel (its count in the next word).
        {"RGB8", handMadeIff("RGB8", {{"BMHD", bmhdOf(threeByTwo, 25, 4)},
                                      {"BODY", {0x10, 0x20, 0x30, 0x82, 0x40, 0x50, 0x60, 0x00, 3,
                                                0x70, 0x80, 0x90, 0x00, 0, 0, 5}}}),
         frameOf(threeByTwo, {a, a, b, b, b, c}), {}, {}},
        {"RGBN", handMadeIff("RGBN", {{"BMHD", bmhdOf({2, 2}, 13, 4)}, {"BODY", {0xF0, 0x01, 0x0A, 0x00, 0, 0, 3}}}),
         frameOf({2, 2}, {kRedColour, colourValue(0, 0xAA, 0), colourValue(0, 0xAA, 0), colourValue(0, 0xAA, 0)}), {}, {}},
        {"DEEP, RGB, its picture's size in a DLOC",
         handMadeIff("DEEP", {{"DGBL", dgblOf({4, 4}, 0, 10, 11)},
                              {"DPEL", dpelOf({{kRed, 8}, {kGreen, 8}, {kBlue, 8}})},
                              {"DLOC", big({{2, 2}, {1, 2}, {0, 2}, {0, 2}})},
                              {"DBOD", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}}),
         frameOf(twoByOne, {colourValue(0x11, 0x22, 0x33), colourValue(0x44, 0x55, 0x66)}), {}, {10, 11}},
        {"DEEP, blue, green, red, a Z buffer and alpha, ByteRun1",
         handMadeIff("DEEP", {{"DGBL", dgblOf(twoByOne, 1)},
                              {"DPEL", dpelOf({{kBlue, 8}, {kGreen, 8}, {kRed, 8}, {kZBuffer, 8}, {kAlpha, 8}})},
                              {"DBOD", packByteRun1(Bytes{0x30, 0x20, 0x10, 7, 0xFF, 3, 2, 1, 7, 0x80})}}),
         frameOf(twoByOne, {colourValue(0x10, 0x20, 0x30), colourValue(1, 2, 3)}), {0xFF, 0x80}, {}},
        {"ILBM packed vertically (VDAT)",
         handMadeIff("ILBM", {{"BMHD", bmhdOf({32, 2}, 2, 2)}, {"CMAP", kFourColours}, {"BODY", verticallyPackedBody()}}),
         vertical, {}, {}},
    };
}

TEST(ReadIffKinds, EachKindShowsItsColours) {
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isIffPicture(c.file));
        const IlbmSizeReading size = readIlbmSize(c.file);
        ASSERT_TRUE(size.size) << size.problem;
        EXPECT_EQ(*size.size, c.shown.size());
        const IlbmReading read = readIlbm(c.file);
        ASSERT_TRUE(read.picture) << read.problem;
        EXPECT_EQ(read.picture->shown, c.shown);
        EXPECT_EQ(read.picture->alpha, c.alpha);
        EXPECT_EQ(read.picture->pixelAspect, c.aspect);
    }
}

TEST(ReadIffKinds, RefusesDamagedOnesWithTheReason) {
    const FrameSize twoByOne{2, 1};
    const Bytes rgb = dpelOf({{kRed, 8}, {kGreen, 8}, {kBlue, 8}});
    const auto deep = [&](Bytes dgbl, Bytes dpel, Bytes dbod) {
        return handMadeIff("DEEP", {{"DGBL", dgbl}, {"DPEL", dpel}, {"DBOD", dbod}});
    };
    const auto vertical = [&](Bytes body) {
        return handMadeIff("ILBM", {{"BMHD", bmhdOf({32, 2}, 2, 2)}, {"CMAP", kFourColours}, {"BODY", body}});
    };
    const auto changed = [](Bytes file, const std::function<void(Bytes&)>& change) {
        change(file);
        return file;
    };
    const Bytes vdat = verticallyPackedBody();  // two VDATs of 16 bytes, the second's data at 24 + 8
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"a sound", handMadeIff("8SVX", {{"VHDR", Bytes(20, 0)}}), "type \"8SVX\", not a picture that is read"},
        {"ILBM of 16 planes", handMadeIff("ILBM", {{"BMHD", bmhdOf(twoByOne, 16)}, {"BODY", Bytes(64, 0)}}),
         "16 bitplanes; 1 to 8, 24 or 32 can be read"},
        {"24 planes cut short", handMadeIff("ILBM", {{"BMHD", bmhdOf(twoByOne, 24)}, {"BODY", Bytes(47, 0)}}),
         "its BODY is cut short"},
        {"ABIT cut short", handMadeIff("ACBM", {{"BMHD", bmhdOf({3, 2}, 2)}, {"CMAP", kFourColours}, {"ABIT", Bytes(6, 0)}}),
         "its ABIT is cut short"},
        {"ACBM without its ABIT", handMadeIff("ACBM", {{"BMHD", bmhdOf(twoByOne, 2)}, {"CMAP", kFourColours}}),
         "it has no ABIT"},
        {"PBM without CMAP", handMadeIff("PBM ", {{"BMHD", bmhdOf(twoByOne, 8)}, {"BODY", {1, 2}}}), "no CMAP"},
        {"PBM cut short", handMadeIff("PBM ", {{"BMHD", bmhdOf({3, 1}, 8)}, {"CMAP", kFourColours}, {"BODY", {1, 2}}}),
         "its BODY is cut short"},
        {"RGB8 not in runs", handMadeIff("RGB8", {{"BMHD", bmhdOf(twoByOne, 25)}, {"BODY", Bytes(8, 0)}}),
         "packed in an unknown way (0)"},
        {"RGB8 runs ending early",
         handMadeIff("RGB8", {{"BMHD", bmhdOf({3, 2}, 25, 4)}, {"BODY", {0x10, 0x20, 0x30, 0x05}}}),
         "its BODY ends before its picture does"},
        {"RGBN without its long count",
         handMadeIff("RGBN", {{"BMHD", bmhdOf(twoByOne, 13, 4)}, {"BODY", {0xF0, 0x00, 0x00, 0x00}}}),
         "its BODY ends before its picture does"},
        {"DEEP without DGBL", handMadeIff("DEEP", {{"DPEL", rgb}, {"DBOD", Bytes(6, 0)}}), "it has no DGBL header"},
        {"DEEP without DPEL", handMadeIff("DEEP", {{"DGBL", dgblOf(twoByOne, 0)}, {"DBOD", Bytes(6, 0)}}),
         "it has no DPEL"},
        {"DEEP of 16-bit channels", deep(dgblOf(twoByOne, 0), dpelOf({{kRed, 16}, {kGreen, 16}, {kBlue, 16}}), Bytes(12, 0)),
         "an element of 16 bits; 8 can be read"},
        {"DEEP of alpha alone", deep(dgblOf(twoByOne, 0), dpelOf({{kAlpha, 8}}), Bytes(2, 0)),
         "not made of red, green and blue"},
        {"DEEP of too many elements", deep(dgblOf(twoByOne, 0), big({{100000, 4}}), {}), "100000 elements; 1 to 8"},
        {"DEEP whose DPEL is short", deep(dgblOf(twoByOne, 0), big({{3, 4}, {kRed, 2}, {8, 2}}), Bytes(6, 0)),
         "DPEL is too short"},
        {"DEEP packed by TVPaint", deep(dgblOf(twoByOne, 5), rgb, Bytes(6, 0)), "packed in an unknown way (5)"},
        {"DBOD cut short", deep(dgblOf(twoByOne, 0), rgb, Bytes(5, 0)), "its DBOD is cut short"},
        {"DBOD overrunning", deep(dgblOf(twoByOne, 1), rgb, {0x80 | 0x7F, 0}), "its DBOD does not unpack"},
        {"DEEP too large", deep(dgblOf({60000, 60000}, 0), rgb, Bytes(6, 0)), "too large: 60000 x 60000"},
        {"DEEP of no pixels", deep(dgblOf({0, 5}, 0), rgb, {}), "declares no pixels"},
        {"one VDAT for two planes", vertical(Bytes(vdat.begin(), vdat.begin() + 16)), "1 VDAT chunks for 2 planes"},
        {"VDAT overrunning its plane", vertical(changed(vdat, [](Bytes& b) { b[10] = 5; })),
         "unpacks to more than its plane holds"},
        {"VDAT commands past its end", vertical(changed(vdat, [](Bytes& b) { b[9] = 40; })),
         "commands run past its end"},
        {"VDAT data ending early", vertical(changed(vdat, [](Bytes& b) { b[10] = 2; b[11] = 0xFE; })),
         "data ends before its commands do"},
        {"VDAT commands ending early", vertical(changed(vdat, [](Bytes& b) { b[10] = 2; })),
         "ends before its plane is filled"},
        {"VDAT cut short", vertical(changed(vdat, [](Bytes& b) { b[23] = 200; })), "its VDAT chunk is cut short"},
    };
    for (const Case& c : cases) {
        const IlbmReading read = readIlbm(c.file);
        EXPECT_FALSE(read.picture) << c.name;
        EXPECT_NE(read.problem.find(c.message), std::string::npos) << c.name << ": " << read.problem;
    }
    // Sizes are checked before anything is unpacked.
    EXPECT_FALSE(readIlbmSize(deep(dgblOf({60000, 60000}, 0), rgb, {})).size);
    EXPECT_FALSE(isIffPicture(handMadeIff("8SVX", {})));
    EXPECT_FALSE(isIffPicture(Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'P', 'B'}));
}

}  // namespace
}  // namespace ham
