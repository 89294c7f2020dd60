// Palettes in the user's hands: palette files read or refused, entries held
// by every encoder, one palette shared by a batch, and the tone adjusted first.

#include "conversion/encoding/palette_files.h"
#include "conversion/encoding/quality_encoder.h"
#include "conversion/encoding/tone.h"
#include "conversion/run/conversion_run.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ham {
namespace {

using hamconv::test::noiseFrame;
using hamconv::test::photoLikeFrame;
using hamconv::test::runCli;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A FORM ILBM of the chunks given, each padded to an even length.
Bytes iffOf(std::initializer_list<std::pair<std::string, Bytes>> chunks) {
    Bytes file = bytesOf("FORM....ILBM");
    for (const auto& [id, data] : chunks) {
        file.insert(file.end(), id.begin(), id.end());
        for (int b = 3; b >= 0; --b) {
            file.push_back(static_cast<std::uint8_t>(data.size() >> (8 * b)));
        }
        file.insert(file.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) {
            file.push_back(0);
        }
    }
    for (int b = 0; b < 4; ++b) {
        file[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>((file.size() - 8) >> (8 * (3 - b)));
    }
    return file;
}

// The colours of a file's CMAP (an ILBM we wrote).
std::vector<ColourValue> cmapOf(const Bytes& ilbm) {
    const std::string text(ilbm.begin(), ilbm.end());
    const std::size_t at = text.find("CMAP");
    const std::size_t length = std::size_t{ilbm[at + 6]} << 8 | ilbm[at + 7];
    std::vector<ColourValue> colours;
    for (std::size_t k = 0; k < length / 3; ++k) {
        colours.push_back(colourValue(ilbm[at + 8 + 3 * k], ilbm[at + 9 + 3 * k], ilbm[at + 10 + 3 * k]));
    }
    return colours;
}

// A section of Adobe colour swatches: its version, then each swatch's colour
// space and four values, named in version 2.
Bytes acoSection(int version, std::initializer_list<std::pair<int, std::array<int, 4>>> swatches) {
    Bytes file;
    const auto put16 = [&](int v) {
        file.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
        file.push_back(static_cast<std::uint8_t>(v & 0xFF));
    };
    put16(version);
    put16(static_cast<int>(swatches.size()));
    for (const auto& [space, values] : swatches) {
        put16(space);
        for (const int v : values) {
            put16(v);
        }
        if (version == 2) {
            const std::u16string name = u"Swatch \u00e9";
            put16(0), put16(static_cast<int>(name.size() + 1));
            for (const char16_t c : name) {
                put16(c);
            }
            put16(0);
        }
    }
    return file;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text as UTF-16, with a byte order mark or without.
Bytes utf16Of(std::string_view text, bool littleEndian, bool marked) {
    Bytes file;
    if (marked) {
        file = littleEndian ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
    }
    for (const char c : text) {
        const Bytes unit = littleEndian ? Bytes{static_cast<std::uint8_t>(c), 0} : Bytes{0, static_cast<std::uint8_t>(c)};
        file.insert(file.end(), unit.begin(), unit.end());
    }
    return file;
}

std::vector<ColourValue> headerColoursOf(const Bytes& hamFile) {
    std::vector<ColourValue> colours;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        colours.push_back(colourValue(hamFile[4 * k], hamFile[4 * k + 1], hamFile[4 * k + 2]));
    }
    return colours;
}

TEST(PaletteFiles, EachKindIsReadAndDamagedOnesAreRefusedWithTheReason) {
    Bytes hamFile(kFileSize, 0x11);
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        hamFile[4 * k + 3] = 0;
    }
    hamFile[0] = 1, hamFile[1] = 2, hamFile[2] = 3;
    std::fill_n(hamFile.begin() + 4, 4, 0xFF);  // a sample taken outside a bitmap picture
    Bytes notHamFile = hamFile;
    notHamFile[4 * 9 + 3] = 0x40;  // the fourth byte of a colour is 0
    std::string tooManyLines;
    for (std::size_t k = 0; k <= kMaxPaletteFileColours; ++k) {
        tooManyLines += "#000000\n";
    }
    Bytes act(768);
    for (std::size_t k = 0; k < act.size(); ++k) {
        act[k] = static_cast<std::uint8_t>(k / 3);
    }
    const auto actOfCount = [&](int count) {
        return joined(act, {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0xFF, 0xFF});
    };
    const std::vector<ColourValue> greys{colourValue(0, 0, 0), colourValue(1, 1, 1), colourValue(2, 2, 2)};
    const struct {
        const char* name;
        Bytes file;
        std::vector<ColourValue> colours;  // empty: refused
        std::string problem;
    } cases[] = {
        {"GIMP", bytesOf("GIMP Palette\r\nName: Mine\r\nColumns: 4\r\n# a comment\r\n  0   0   0\tBlack\r\n"
                         "255 128 1 Orange of sorts\r\n\r\n 17\t34 51\r\n"),
         {colourValue(0, 0, 0), colourValue(255, 128, 1), colourValue(17, 34, 51)}, ""},
        {"GIMP, byte order mark", bytesOf("\xEF\xBB\xBFGIMP Palette\n1 2 3\n"), {colourValue(1, 2, 3)}, ""},
        {"GIMP, a channel past 255", bytesOf("GIMP Palette\n0 0 0\n256 0 0\n"), {},
         "line 3: \"256 0 0\" is not a colour (red, green and blue, each from 0 to 255)"},
        {"GIMP, two channels", bytesOf("GIMP Palette\n12 13\n"), {}, "line 2: \"12 13\" is not a colour"},
        {"GIMP, a word", bytesOf("GIMP Palette\nred green blue\n"), {}, "line 2: \"red green blue\" is not a colour"},
        {"GIMP, negative", bytesOf("GIMP Palette\n-1 0 0\n"), {}, "is not a colour"},
        {"GIMP, no colours", bytesOf("GIMP Palette\nName: empty\n"), {}, "it is a GIMP palette with no colours"},
        {"ILBM", iffOf({{"BMHD", Bytes(20, 0)}, {"CMAP", {10, 20, 30, 40, 50, 61}}, {"BODY", {}}}),
         {colourValue(10, 20, 30), colourValue(40, 50, 61)}, ""},
        {"ILBM, 12-bit colours in the high nibbles",
         iffOf({{"CMAP", {0xA0, 0x00, 0xF0, 0x10, 0x20, 0x30}}}),
         {colourValue(0xAA, 0x00, 0xFF), colourValue(0x11, 0x22, 0x33)}, ""},
        {"ILBM, CMAP after BODY", iffOf({{"BODY", {1, 2}}, {"CMAP", {1, 2, 3}}}), {},
         "it is an IFF picture without a CMAP colour map"},
        {"ILBM, empty CMAP", iffOf({{"CMAP", {1, 2}}}), {}, "its CMAP holds no colours"},
        {"ILBM, CMAP of 4097 colours", iffOf({{"CMAP", Bytes(4097 * 3, 0x10)}}), {}, "it holds more than 4096 colours"},
        {"ILBM, CMAP cut short",
         [] {
             Bytes f = iffOf({{"CMAP", {1, 2, 3, 4, 5, 6}}});
             f[19] = 60;  // the chunk says 60 bytes
             return f;
         }(),
         {}, "its CMAP chunk is cut short"},
        {"ILBM, FORM cut short",
         [] {
             Bytes f = iffOf({{"CMAP", {1, 2, 3}}});
             f.resize(f.size() - 2);
             return f;
         }(),
         {}, "it is cut short: its FORM says 24 bytes, the file has 22"},
        // The walk stays inside the FORM, and the FORM inside the file, whatever their lengths say.
        {"ILBM, last chunk odd without its pad byte",
         [] {
             Bytes f = iffOf({{"ABCD", {1, 2, 3}}});
             f.pop_back();
             f[7] -= 1;
             return f;
         }(),
         {}, "it is an IFF picture without a CMAP colour map"},
        {"ILBM, FORM size under 4", bytesOf(std::string("FORM\0\0\0\2ILBMCMAP\0\0\0\3\1\2\3", 23)), {},
         "its FORM is too short to hold a type"},
        {"ILBM, 12 bytes", bytesOf(std::string("FORM\0\0\0\4ILBM", 12)), {},
         "it is an IFF picture without a CMAP colour map"},
        {"ILBM, 21 bytes", bytesOf(std::string("FORM\0\0\0\x0dILBMCMAP\0\0\0\x01\7", 21)), {},
         "its CMAP holds no colours"},
        {"ILBM, a chunk header cut by the FORM", bytesOf(std::string("FORM\0\0\0\x0aILBMCMAP\0\0\0\3\1\2\3", 23)),
         {}, "its last chunk is cut short"},
        {"HAM file", hamFile, [] {
             std::vector<ColourValue> c(kPaletteSize, colourValue(0x11, 0x11, 0x11));
             c[0] = colourValue(1, 2, 3);
             c[1] = colourValue(0xFF, 0xFF, 0xFF);
             return c;
         }(), ""},
        {"a file of a HAM file's size whose header is not a palette", notHamFile, {}, "it is not a palette"},
        {"hex", bytesOf("#FF0000\n\n  00ff00  \r\n#0000Ff"),
         {colourValue(255, 0, 0), colourValue(0, 255, 0), colourValue(0, 0, 255)}, ""},
        {"hex, named and several a line", bytesOf("; from a site\n#FF0000 red\nFF0000;red again #00FF0\n"
                                                  "#010203, #040506 #070809,0a0b0c sky blue #123 ok\n"),
         {colourValue(255, 0, 0), colourValue(255, 0, 0), colourValue(1, 2, 3), colourValue(4, 5, 6),
          colourValue(7, 8, 9), colourValue(10, 11, 12)}, ""},
        {"hex, a bad colour after a good one", bytesOf("#FF0000 #00FF0\n"), {},
         "line 1: \"#FF0000 #00FF0\" is not a colour as #RRGGBB"},
        {"hex, a name first", bytesOf("red #FF0000\n"), {}, "line 1: \"red #FF0000\" is not a colour as #RRGGBB"},
        {"JASC", bytesOf("JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 128 255\r\n"),
         {colourValue(255, 0, 0), colourValue(0, 128, 255)}, ""},
        {"JASC, fewer colours than its count", bytesOf("JASC-PAL\n0100\n3\n255 0 0\n0 128 255\n"), {},
         "its count of colours is 3, and it holds 2"},
        {"JASC, more colours than its count", bytesOf("JASC-PAL\n0100\n1\n255 0 0\n0 128 255\n"), {},
         "its count of colours is 1, and it holds 2"},
        {"JASC, another version", bytesOf("JASC-PAL\n0200\n1\n1 2 3\n"), {},
         "line 2: \"0200\" is not the JASC-PAL version, 0100"},
        {"JASC, no count", bytesOf("JASC-PAL\n0100\n1 2 3\n"), {}, "line 3: \"1 2 3\" is not the count of colours"},
        {"JASC, a bad colour", bytesOf("JASC-PAL\n0100\n1\n1 2 300\n"), {},
         "line 4: \"1 2 300\" is not a colour (red, green and blue, each from 0 to 255)"},
        {"Paint.NET", bytesOf("; paint.net Palette File\n; Colors: 2\nFFFF0000\n80123456\n"),
         {colourValue(255, 0, 0), colourValue(0x12, 0x34, 0x56)}, ""},
        {"Paint.NET, a short line", bytesOf("; palette\nFFFF0000\nFF1234\n"), {},
         "line 3: \"FF1234\" is not a colour as AARRGGBB"},
        {"ACT", act, [] {
             std::vector<ColourValue> c;
             for (int k = 0; k < 256; ++k) {
                 c.push_back(colourValue(k, k, k));
             }
             return c;
         }(), ""},
        {"ACT with its count", actOfCount(3), greys, ""},
        {"ACT, a count past 256", actOfCount(300), {}, "its count of colours, 300, is not from 1 to 256"},
        {"ACO version 1, RGB, HSB, CMYK, Lab and grey",
         acoSection(1, {{0, {0xFFFF, 0x8080, 0, 0}},
                        {1, {21845, 0xFFFF, 0xFFFF, 0}},
                        {2, {0, 0xFFFF, 0xFFFF, 0xFFFF}},
                        {7, {5429, 8080, 6989, 0}},
                        {7, {5000, 0, 0, 0}},
                        {8, {10000, 0, 0, 0}}}),
         {colourValue(255, 128, 0), colourValue(0, 255, 0), colourValue(0, 255, 255), colourValue(255, 0, 0),
          colourValue(119, 119, 119), colourValue(255, 255, 255)}, ""},
        {"ACO versions 1 and 2: the first read",
         joined(acoSection(1, {{0, {0x0101, 0x0202, 0x0303, 0}}}), acoSection(2, {{0, {0x0101, 0x0202, 0x0303, 0}}})),
         {colourValue(1, 2, 3)}, ""},
        {"ACO version 2 alone, names passed over",
         acoSection(2, {{0, {0x0101, 0x0202, 0x0303, 0}}, {8, {0, 0, 0, 0}}}), {colourValue(1, 2, 3), colourValue(0, 0, 0)},
         ""},
        {"ACO, a Pantone colour", acoSection(1, {{0, {0, 0, 0, 0}}, {3, {1, 2, 3, 4}}}), {},
         "colour 2 is in the Pantone colour space, which has no RGB of its own"},
        {"ACO, a colour space of no name", acoSection(1, {{12, {0, 0, 0, 0}}}), {},
         "colour 1 is in colour space 12, none of RGB, HSB, CMYK, Lab and grey"},
        {"an Adobe colour table whose first colours read as a swatch file's start", joined({0, 1, 0, 2, 0xFF, 0}, Bytes(762, 0)),
         [] {
             std::vector<ColourValue> c(256, colourValue(0, 0, 0));
             c[0] = colourValue(0, 1, 0), c[1] = colourValue(2, 255, 0);
             return c;
         }(), ""},
        {"ACO, a name past the end",
         [] {
             Bytes f = acoSection(2, {{0, {0, 0, 0, 0}}});
             f[15] = 0x40;  // the name's length
             return f;
         }(),
         {}, "the name of colour 1 runs past the end of the file"},
        {"ACO, version 2 cut short in its colours",
         [] {
             Bytes f = joined(acoSection(1, {}), acoSection(2, {{0, {0, 0, 0, 0}}, {0, {0, 0, 0, 0}}}));
             f.resize(f.size() - 30);
             return f;
         }(),
         {}, "it is cut short in colour 2 of 2"},
        {"ACO, no colours", joined(acoSection(1, {}), acoSection(2, {})), {}, "it is an Adobe colour swatch file with no colours"},
        {"UTF-16 GIMP palette, little-endian with its mark",
         utf16Of("GIMP Palette\r\nName: N\r\n1 2 3 Black\r\n", true, true), {colourValue(1, 2, 3)}, ""},
        {"UTF-16 hex, big-endian without a mark", utf16Of("#010203\n#040506\n", false, false),
         {colourValue(1, 2, 3), colourValue(4, 5, 6)}, ""},
        {"UTF-16, a bad line", utf16Of("JASC-PAL\n0100\n1\n1 2\n", true, true), {},
         "read as UTF-16 text (saved as UTF-8 it reads as it is): line 4: \"1 2\" is not a colour"},
        {"hex, short", bytesOf("#FF0000\n#12345\n"), {}, "line 2: \"#12345\" is not a colour as #RRGGBB"},
        {"hex, not hex", bytesOf("#GG0000\n"), {}, "line 1: \"#GG0000\" is not a colour as #RRGGBB"},
        {"hex, a long line cut for the message", bytesOf(std::string(100, 'x')), {},
         "line 1: \"" + std::string(40, 'x') + "...\" is not a colour"},
        {"hex, too many", bytesOf(tooManyLines), {}, "it holds more than 4096 colours"},
        {"hex, empty", {}, {}, "it holds no colours"},
        {"a PNG", bytesOf(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), {},
         "it is not a palette: a GIMP palette, a JASC palette, an IFF picture's CMAP, a HAM file's header, Adobe "
         "colour swatches, an Adobe colour table, a Paint.NET palette or text of #RRGGBB colours can be read"},
        {"an IFF of another type", bytesOf(std::string("FORM\0\0\0\4ANIM", 12)), {},
         "it is an IFF file of type \"ANIM\", not a picture with a palette"},
        {"past the size of any palette file", Bytes(kMaxPaletteFileBytes + 1, '0'), {},
         "it is larger than any palette file"},
    };
    for (const auto& c : cases) {
        const PaletteReading reading = readPaletteFile(c.file);
        EXPECT_EQ(reading.colours, c.colours) << c.name;
        if (c.colours.empty()) {
            EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << c.name << ": " << reading.problem;
        } else {
            EXPECT_EQ(reading.problem, "") << c.name;
        }
    }
}

TEST(PaletteFiles, CompletionOffersEachExtensionOnce) {
    EXPECT_EQ(paletteFileExtensions(), "gpl pal iff ilbm lbm ham aco act txt hex");
}

TEST(PaletteFiles, AWrittenGimpPaletteReadsBackAsItsColours) {
    const Frame noise = noiseFrame(4, {64, 1});
    const std::vector<ColourValue> colours(noise.pixels().begin(), noise.pixels().end());
    const std::string text = gimpPaletteText(colours, "shared\nName: injected");
    EXPECT_EQ(text.substr(0, 41), "GIMP Palette\nName: shared Name: injected\n");
    EXPECT_EQ(readPaletteFile(bytesOf(text)).colours, colours);
}

// What every format's file holds as its palette.
std::vector<ColourValue> paletteInFile(const Bytes& file, FileFormat format) {
    return isIlbm(format) ? cmapOf(file) : headerColoursOf(file);
}

TEST(HeldEntries, AppearInTheFileSnappedToTheFormatAndTheRestIsFitted) {
    const ColourValue odd = colourValue(0x12, 0x34, 0x56);
    const struct {
        FileFormat format;
        Encoder encoder;
        ColourValue snapped;  // odd as the format's palette holds it
    } cases[] = {
        {FileFormat::Ham, Encoder::Standard, odd},
        {FileFormat::Ham, Encoder::Quality, odd},
        {FileFormat::Ham8, Encoder::Quality, odd},
        {FileFormat::Ham6, Encoder::Quality, colourValue(0x11, 0x33, 0x55)},
    };
    for (const auto& c : cases) {
        EncoderSettings settings{c.encoder, 0, c.format, isIlbm(c.format) ? kDefaultIlbmSize : FrameSize{}};
        const Frame frame = photoLikeFrame(settings.size);
        settings.palette.hold(0, colourValue(0, 0, 0));
        settings.palette.hold(3, odd);
        settings.palette.hold(9, colourValue(255, 0, 255));
        const auto file = encodeFile(frame, settings, {});
        ASSERT_TRUE(file);
        const std::vector<ColourValue> palette = paletteInFile(*file, c.format);
        ASSERT_EQ(palette.size(), static_cast<std::size_t>(modelOf(c.format).paletteSize));
        EXPECT_EQ(palette[0], colourValue(0, 0, 0));
        EXPECT_EQ(palette[3], c.snapped);
        EXPECT_EQ(palette[9], colourValue(255, 0, 255));

        // The others are the encoder's own: fitted around the held ones, or sampled.
        settings.palette = {};
        const std::vector<ColourValue> own = paletteInFile(*encodeFile(frame, settings, {}), c.format);
        if (c.encoder == Encoder::Standard) {
            EXPECT_EQ(palette[5], own[5]);
        } else {
            EXPECT_GT(std::count_if(palette.begin(), palette.end(),
                                    [](ColourValue v) { return v != colourValue(0, 0, 0); }),
                      modelOf(c.format).paletteSize / 2);
        }
    }
}

TEST(HeldEntries, AWholePaletteIsTheFilesExactlyAndTheSearchUsesHeldColours) {
    for (const FileFormat format : {FileFormat::Ham, FileFormat::Ham8, FileFormat::Ham6}) {
        const DecodingModel& model = modelOf(format);
        EncoderSettings settings{Encoder::Quality, 0, format, isIlbm(format) ? FrameSize{64, 32} : FrameSize{}};
        // A frame of one colour: a held entry of that colour shows it exactly.
        const ColourValue colour = colourValue(0x44, 0x88, 0xCC);
        const Frame frame(settings.size, colour);
        for (int k = 0; k < model.paletteSize; ++k) {
            settings.palette.hold(k, model.paletteColour(k * 4, 255 - k * 4, k * 2));
        }
        settings.palette.hold(model.paletteSize - 1, colour);
        const auto file = encodeFile(frame, settings, {});
        ASSERT_TRUE(file);
        const std::vector<ColourValue> palette = paletteInFile(*file, format);
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), settings.palette.colours.begin()))
            << kindOf(format).name;
        if (!isIlbm(format)) {
            EXPECT_EQ(*decodeHamFile(*file), frame);
        }
    }
}

// A palette file of more colours than the format's entries: the set they are chosen from.
TEST(HeldEntries, AreChosenFromASetLargerThanThePalette) {
    // Stripes of 16 colours that HAM6 holds exactly, among 200 colours.
    std::vector<ColourValue> stripes, set;
    for (int k = 0; k < 16; ++k) {
        stripes.push_back(colourValue(17 * k, 17 * (k * 7 % 16), 17 * (15 - k)));
    }
    std::uint32_t seed = 12345;
    for (int k = 0; k < 200; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t stripe = static_cast<std::size_t>(k / 12);
        set.push_back(k % 12 == 5 && stripe < stripes.size() ? stripes[stripe] : seed >> 8);
    }
    ASSERT_EQ(std::count(set.begin(), set.end(), stripes[15]), 1);
    const ColourValue locked = stripes[3];
    const struct {
        FileFormat format;
        Encoder encoder;
    } cases[] = {{FileFormat::Ham, Encoder::Standard},
                 {FileFormat::Ham, Encoder::Quality},
                 {FileFormat::Ham8, Encoder::Quality},
                 {FileFormat::Ham6, Encoder::Quality}};
    for (const auto& c : cases) {
        const DecodingModel& model = modelOf(c.format);
        const std::string name = std::string(kindOf(c.format).name) + (c.encoder == Encoder::Standard ? " standard" : "");
        EncoderSettings settings{c.encoder, 0, c.format, isIlbm(c.format) ? FrameSize{160, 64} : FrameSize{}};
        Frame frame(settings.size);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                frame.set(x, y, stripes[static_cast<std::size_t>(x * 16 / frame.width())]);
            }
        }
        settings.palette.choices = set;
        settings.palette.hold(5, locked);
        const auto file = encodeFile(frame, settings, {});
        ASSERT_TRUE(file) << name;
        std::vector<ColourValue> palette = paletteInFile(*file, c.format);
        EXPECT_EQ(palette[5], locked) << name;
        palette.erase(palette.begin() + 5);
        for (const ColourValue v : palette) {
            EXPECT_TRUE(std::any_of(set.begin(), set.end(), [&](ColourValue s) {
                return model.paletteColour(redOf(s), greenOf(s), blueOf(s)) == v;
            })) << name << ": " << std::hex << v;
        }
        std::sort(palette.begin(), palette.end());
        EXPECT_EQ(std::unique(palette.begin(), palette.end()), palette.end()) << name << ": an entry twice";
        if (c.encoder != Encoder::Standard) {  // the fitting finds every stripe's colour
            for (const ColourValue stripe : stripes) {
                EXPECT_TRUE(stripe == locked || std::binary_search(palette.begin(), palette.end(), stripe))
                    << name << ": " << std::hex << stripe;
            }
        }
    }

    // A set of fewer colours than the entries: they are used again; so are a line's changes.
    HeldEntries few;
    for (int k = 0; k < 70; ++k) {
        few.choices.push_back(stripes[static_cast<std::size_t>(k % 10)]);
    }
    const Frame photo = photoLikeFrame({64, 48});
    const Palette first = clusterPalette(photo, kHam8Model, 0, {}, few);
    const std::vector<Palette> lines = linePalettes(photo, kHam8Model, first, 8, {}, few);
    for (const Palette& line : lines) {
        for (std::size_t k = 0; k < 64; ++k) {
            EXPECT_NE(std::find(stripes.begin(), stripes.begin() + 10, line[k]), stripes.begin() + 10) << k;
        }
    }
}

TEST(HeldEntries, LinePalettesNeverChangeThem) {
    const Frame frame = photoLikeFrame({64, 48});
    HeldEntries held;
    held.hold(0, colourValue(0, 0, 0));
    held.hold(7, colourValue(0xFF, 0xFF, 0xFF));
    const Palette first = clusterPalette(frame, kHam6Model, 0, {}, held);
    const std::vector<Palette> palettes = linePalettes(frame, kHam6Model, first, 14, {}, held);
    int changed = 0;
    for (const Palette& palette : palettes) {
        EXPECT_EQ(palette[0], colourValue(0, 0, 0));
        EXPECT_EQ(palette[7], colourValue(0xFF, 0xFF, 0xFF));
        changed += palette != first;
    }
    EXPECT_GT(changed, 0);  // the others did change
}

TEST(SharedPalette, FramesTalliedInAnyOrderGiveOnePaletteOfThemAll) {
    const Frame a = photoLikeFrame({120, 80}), b = noiseFrame(7, {120, 80}), c(FrameSize{120, 80}, 0x00FF00);
    ColourTally ab, ba, alone;
    ab.add(a), ab.add(b), ab.add(c);
    ba.add(c), ba.add(b);
    alone.add(a);
    ba.add(alone);
    EXPECT_EQ(ab.palette(kHam8Model), ba.palette(kHam8Model));
    // One frame's tally is that frame's palette, as the quality encoders fit it.
    EXPECT_EQ(alone.palette(kHamFileModel), clusterPalette(a, kHamFileModel));
    // Frames of one scene: what many show counts no more than what one shows.
    ColourTally repeated(ColourTally::Frames::Most), once(ColourTally::Frames::Most), summed;
    for (int i = 0; i < 5; ++i) {
        repeated.add(a), summed.add(a);
    }
    repeated.add(b), summed.add(b), once.add(b), once.add(a);
    EXPECT_EQ(repeated.palette(kHam6Model), once.palette(kHam6Model));
    EXPECT_NE(summed.palette(kHam6Model), once.palette(kHam6Model));
    // A colour of one frame alone has an entry of its own, and the other frame's colours theirs.
    ColourTally ac;
    ac.add(a), ac.add(c);
    const Palette shared = ac.palette(kHam8Model), ownOfA = alone.palette(kHam8Model);
    EXPECT_NE(std::find(shared.begin(), shared.end(), colourValue(0, 255, 0)), shared.end());
    EXPECT_EQ(std::find(ownOfA.begin(), ownOfA.end(), colourValue(0, 255, 0)), ownOfA.end());
}

double meanOf(const Frame& frame, const std::function<double(ColourValue)>& of) {
    double sum = 0;
    for (const ColourValue v : frame.pixels()) {
        sum += of(v);
    }
    return sum / static_cast<double>(frame.pixels().size());
}

double lumaOf(ColourValue v) { return 0.2126 * redOf(v) + 0.7152 * greenOf(v) + 0.0722 * blueOf(v); }
double chromaOf(ColourValue v) {
    return std::max({redOf(v), greenOf(v), blueOf(v)}) - std::min({redOf(v), greenOf(v), blueOf(v)});
}
double spreadOf(const Frame& frame) {
    const double mean = meanOf(frame, lumaOf);
    return std::sqrt(meanOf(frame, [&](ColourValue v) { return (lumaOf(v) - mean) * (lumaOf(v) - mean); }));
}
// How much neighbours differ across the frame.
double edgesOf(const Frame& frame) {
    double sum = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 1; x < frame.width(); ++x) {
            sum += std::abs(lumaOf(frame.at(x, y)) - lumaOf(frame.at(x - 1, y)));
        }
    }
    return sum;
}

TEST(ToneAdjustments, NeutralLeavesTheFrameAndEachMovesItsOwnWay) {
    EXPECT_EQ(adjustedTone(photoLikeFrame({96, 64}), {}), photoLikeFrame({96, 64}));
    // Colours away from the ends of the range, so that no adjustment is clipped much.
    Frame frame(FrameSize{96, 64});
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            frame.set(x, y, colourValue(50 + 150 * x / frame.width(), 50 + 150 * y / frame.height(), 120));
        }
    }
    const Frame edge = [] {
        Frame f(FrameSize{16, 4}, colourValue(60, 60, 60));
        for (int y = 0; y < 4; ++y) {
            for (int x = 8; x < 16; ++x) {
                f.set(x, y, colourValue(180, 180, 180));
            }
        }
        return f;
    }();
    const struct {
        const char* name;
        ToneAdjustments tone;
        const Frame& frame;
        std::function<double(const Frame&)> measure;
        double lowestRatio;  // of the adjusted frame's measure to the frame's
        double highestRatio;
    } cases[] = {
        {"brighter", {.brightness = 1}, frame, [](const Frame& f) { return meanOf(f, lumaOf); }, 1.15, 1.5},
        {"darker", {.brightness = -1}, frame, [](const Frame& f) { return meanOf(f, lumaOf); }, 0.6, 0.85},
        {"more contrast", {.contrast = 1.5}, frame, spreadOf, 1.3, 1.6},
        {"less contrast", {.contrast = 0.5}, frame, spreadOf, 0.45, 0.55},
        {"more colour", {.saturation = 2}, frame, [](const Frame& f) { return meanOf(f, chromaOf); }, 1.4, 3},
        {"grey", {.saturation = 0}, frame, [](const Frame& f) { return meanOf(f, chromaOf); }, 0, 0.01},
        {"lighter middle tones", {.gamma = 2}, frame, [](const Frame& f) { return meanOf(f, lumaOf); }, 1.15, 2},
        {"sharper", {.sharpen = 1}, edge, edgesOf, 1.3, 3},
    };
    for (const auto& c : cases) {
        const Frame adjusted = adjustedTone(c.frame, c.tone);
        const double ratio = c.measure(adjusted) / c.measure(c.frame);
        EXPECT_GE(ratio, c.lowestRatio) << c.name;
        EXPECT_LE(ratio, c.highestRatio) << c.name;
    }
    // Brightness in linear light: a stop up takes mid-grey's 50 % light to all of it.
    EXPECT_EQ(adjustedTone(Frame(FrameSize{2, 2}, colourValue(188, 188, 188)), {.brightness = 1}).at(0, 0),
              colourValue(255, 255, 255));
    // Sharpening overshoots on both sides of an edge, as an unsharp mask does.
    const Frame sharp = adjustedTone(edge, {.sharpen = 1});
    EXPECT_LT(redOf(sharp.at(7, 1)), 60);
    EXPECT_GT(redOf(sharp.at(8, 1)), 180);
}

// The command line, on files.
class PaletteCli : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString picture(const QString& name, std::uint32_t seed) {
        const QString file = path(name);
        EXPECT_TRUE(hamconv::test::noiseImage(90, 70, seed).save(file));
        return file;
    }
    QTemporaryDir dir_;
};

TEST_F(PaletteCli, FixedPaletteAndLocksAppearInEveryFormat) {
    const QString a = picture("a.png", 1);
    hamconv::test::writeFile(path("p.gpl"), "GIMP Palette\n0 0 0\n255 255 255\n18 52 86\n");
    const struct {
        QStringList format;
        int entries;
    } formats[] = {{{"--format", "ham"}, 64}, {{"--format", "ham8"}, 64}, {{"--format", "ham6"}, 16}};
    for (const auto& f : formats) {
        for (const QString encoder : {"standard", "quality"}) {
            if (encoder == "standard" && f.format[1] != "ham") {
                continue;
            }
            const QString name = f.format[1] + " " + encoder;
            const auto result =
                runCli(QStringList{"convert", "-q", "-e", encoder, "--palette", path("p.gpl"), "--palette-fixed",
                                   "--lock", "2=#FF0000", a} + f.format);
            ASSERT_EQ(result.exitCode, 0) << name.toStdString() << result.err.toStdString();
            const Bytes file = hamconv::test::asBytes(hamconv::test::readFile(
                hamconv::outputPathFor(a, f.format[1] == "ham" ? FileFormat::Ham : FileFormat::Ham8)));
            const std::vector<ColourValue> palette =
                paletteInFile(file, f.format[1] == "ham" ? FileFormat::Ham : FileFormat::Ham8);
            ASSERT_EQ(palette.size(), static_cast<std::size_t>(f.entries)) << name.toStdString();
            EXPECT_EQ(palette[0], colourValue(0, 0, 0)) << name.toStdString();
            EXPECT_EQ(palette[1], colourValue(255, 255, 255)) << name.toStdString();
            EXPECT_EQ(palette[2], colourValue(255, 0, 0)) << name.toStdString();  // the lock over the file's
            for (int k = 3; k < f.entries; ++k) {
                EXPECT_EQ(palette[static_cast<std::size_t>(k)], colourValue(0, 0, 0)) << name.toStdString() << k;
            }
        }
    }
    // The palette a file holds is taken back from it, whole.
    const QString hamFile = hamconv::outputPathFor(a, FileFormat::Ham);
    ASSERT_EQ(runCli({"convert", "-q", "-e", "quality", a}).exitCode, 0);
    const QByteArray before = hamconv::test::readFile(hamFile);
    hamconv::test::writeFile(path("taken.ham"), before);
    const QString b = picture("b.png", 2);
    ASSERT_EQ(runCli({"convert", "-q", "-e", "quality", "--palette", path("taken.ham"), "--palette-fixed", b}).exitCode, 0);
    EXPECT_EQ(hamconv::test::readFile(hamconv::outputPathFor(b, FileFormat::Ham)).left(256), before.left(256));
}

TEST_F(PaletteCli, ABadPaletteFileIsRefusedByNameAndNothingIsWritten) {
    const QString a = picture("a.png", 1);
    hamconv::test::writeFile(path("bad.gpl"), "GIMP Palette\n1 2\n");
    const std::pair<QStringList, QString> cases[] = {
        {{"--palette", path("bad.gpl")},
         QString("hamconv-cli: %1: Unable to use palette \"%1\": line 2: \"1 2\" is not a colour (red, green and "
                 "blue, each from 0 to 255)\n").arg(path("bad.gpl"))},
        {{"--palette", path("none.gpl")},
         QString("hamconv-cli: %1: Unable to open file \"%1\": No such file or directory\n").arg(path("none.gpl"))},
    };
    for (const auto& [options, message] : cases) {
        const auto result = runCli(QStringList{"convert"} + options + QStringList{a});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, message);
        EXPECT_FALSE(QFile::exists(hamconv::outputPathFor(a, FileFormat::Ham)));
    }
    const std::pair<QStringList, QString> usage[] = {
        {{"--palette-fixed"}, "--palette-fixed applies only with --palette"},
        {{"--write-palette", "x.gpl"}, "--write-palette applies only with --shared-palette"},
        {{"--lock", "64=#000000"}, "--lock is INDEX=#RRGGBB, INDEX from 0 to 63 for --format ham, as in 0=#000000"},
        {{"--format", "ham6", "--lock", "16=#000000"},
         "--lock is INDEX=#RRGGBB, INDEX from 0 to 15 for --format ham6, as in 0=#000000"},
        {{"--lock", "1=#12345"}, "--lock is INDEX=#RRGGBB, INDEX from 0 to 63 for --format ham, as in 0=#000000"},
        {{"--lock", "2=#FF0000", "--lock", "3=#0000FF", "--lock", "2=#00ff00"},
         "--lock gives entry 2 two colours, #FF0000 and #00FF00"},
        {{"--format", "ham8", "--sliced", "--shared-palette"},
         "--sliced changes palette entries between lines: it cannot keep a palette whole (--palette-fixed, "
         "--shared-palette)"},
        {{"--brightness", "5"}, "--brightness needs a value from -4 to 4"},
        {{"--contrast", "-1"}, "--contrast needs a value from 0 to 4"},
        {{"--saturation", "lots"}, "--saturation needs a value from 0 to 4"},
        {{"--gamma", "0"}, "--gamma needs a value from 0.1 to 10"},
        {{"--sharpen", "nan"}, "--sharpen needs a value from 0 to 4"},
    };
    for (const auto& [options, message] : usage) {
        const auto result = runCli(QStringList{"convert"} + options + QStringList{a});
        EXPECT_EQ(result.exitCode, 2) << options.join(' ').toStdString();
        EXPECT_EQ(result.err, "hamconv-cli: " + message + "\nTry 'hamconv-cli --help' for more information.\n");
    }
}

TEST_F(PaletteCli, APaletteLargerThanTheFormatIsChosenFromOrCutWhenFixed) {
    const QString a = picture("a.png", 3);
    QByteArray text = "GIMP Palette\n";
    std::vector<ColourValue> colours;
    for (int k = 0; k < 100; ++k) {
        colours.push_back(colourValue(k * 2, 255 - k, k * 37 % 256));
        text += QByteArray::number(k * 2) + " " + QByteArray::number(255 - k) + " " + QByteArray::number(k * 37 % 256) + "\n";
    }
    hamconv::test::writeFile(path("100.gpl"), text);
    const auto snapped = [](ColourValue v) { return kHam6Model.paletteColour(redOf(v), greenOf(v), blueOf(v)); };
    const QString output = hamconv::outputPathFor(a, FileFormat::Ham6);
    const QStringList ham6{"convert", "--format", "ham6", "--palette", path("100.gpl"), a};

    const auto chosen = runCli(ham6);
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err.toStdString();
    EXPECT_EQ(chosen.err, "");
    for (const ColourValue v : cmapOf(hamconv::test::asBytes(hamconv::test::readFile(output)))) {
        EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [&](ColourValue c) { return snapped(c) == v; }))
            << std::hex << v;
    }

    const auto fixed = runCli(ham6 + QStringList{"--palette-fixed"});
    ASSERT_EQ(fixed.exitCode, 0) << fixed.err.toStdString();
    EXPECT_EQ(fixed.err, QString("hamconv-cli: %1: it holds 100 colours, and --format ham6 has 16 palette entries: "
                                 "--palette-fixed takes the first 16\n")
                             .arg(path("100.gpl")));
    const std::vector<ColourValue> cmap = cmapOf(hamconv::test::asBytes(hamconv::test::readFile(output)));
    ASSERT_EQ(cmap.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(cmap[k], snapped(colours[k])) << k;
    }
    EXPECT_EQ(runCli(ham6 + QStringList{"--palette-fixed", "-q"}).err, "");
    // A lock given twice the same is no contradiction.
    EXPECT_EQ(runCli(ham6 + QStringList{"-q", "--lock", "1=#ff0000", "--lock", "1=#FF0000"}).exitCode, 0);
}

TEST_F(PaletteCli, ASharedPaletteIsTheSameInEveryFileOfTheBatchAndIsWrittenOut) {
    QStringList pictures;
    for (int i = 0; i < 4; ++i) {
        pictures << picture(QString("p%1.png").arg(i), static_cast<std::uint32_t>(10 + i));
    }
    hamconv::test::writeFile(path("broken.png"), "not a picture");
    const auto result = runCli(QStringList{"convert", "-e", "quality", "--format", "ham8", "--jobs", "3",
                                           "--shared-palette", "--write-palette", path("shared.gpl"),
                                           "--lock", "0=#000000"} +
                               pictures + QStringList{path("broken.png")});
    EXPECT_EQ(result.exitCode, 1);  // the broken picture only
    EXPECT_TRUE(result.err.contains("broken.png")) << result.err.toStdString();
    std::vector<std::vector<ColourValue>> palettes;
    for (const QString& p : pictures) {
        palettes.push_back(cmapOf(hamconv::test::asBytes(hamconv::test::readFile(p + ".iff"))));
        EXPECT_EQ(palettes.back(), palettes.front()) << p.toStdString();
    }
    EXPECT_EQ(palettes.front()[0], colourValue(0, 0, 0));
    EXPECT_EQ(readPaletteFile(hamconv::test::asBytes(hamconv::test::readFile(path("shared.gpl")))).colours,
              palettes.front());
    // Never over a picture of the batch: refused before any work.
    const QByteArray picture = hamconv::test::readFile(pictures[0]);
    QFile::remove(pictures[1] + ".iff");
    const auto over = runCli(QStringList{"convert", "-q", "--format", "ham8", "--shared-palette", "--write-palette",
                                         pictures[0]} + pictures);
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_TRUE(over.err.startsWith("hamconv-cli: " + pictures[0] + ": Unable to write file")) << over.err.toStdString();
    EXPECT_EQ(hamconv::test::readFile(pictures[0]), picture);
    EXPECT_FALSE(QFile::exists(pictures[1] + ".iff"));
    // Nor where a picture of the batch is written, which would then overwrite it.
    ASSERT_TRUE(QDir().mkpath(path("out")));
    const auto onOutput = runCli(QStringList{"convert", "-q", "--format", "ham8", "-o", path("out"),
                                             "--shared-palette", "--write-palette", path("out/p1.png.iff")} + pictures);
    EXPECT_EQ(onOutput.exitCode, 1);
    EXPECT_TRUE(onOutput.err.contains("it is where \"" + pictures[1] + "\" of the same batch is written"))
        << onOutput.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("out/p0.png.iff")));
    // One job or three: the same palette.
    const QByteArray first = hamconv::test::readFile(pictures[2] + ".iff");
    ASSERT_EQ(runCli(QStringList{"convert", "-q", "-e", "quality", "--format", "ham8", "--jobs", "1",
                                 "--shared-palette", "--lock", "0=#000000"} + pictures)
                  .exitCode,
              0);
    EXPECT_EQ(hamconv::test::readFile(pictures[2] + ".iff"), first);
}

TEST_F(PaletteCli, NeutralAdjustmentsGiveTodaysBytes) {
    const QString a = picture("a.png", 5);
    for (const QStringList& format : {QStringList{"-e", "standard"}, QStringList{"--format", "ham6"}}) {
        ASSERT_EQ(runCli(QStringList{"convert", "-q", a} + format).exitCode, 0);
        const QString output = hamconv::outputPathFor(a, format[0] == "-e" ? FileFormat::Ham : FileFormat::Ham6);
        const QByteArray plain = hamconv::test::readFile(output);
        ASSERT_EQ(runCli(QStringList{"convert", "-q", a, "--brightness", "0", "--contrast", "1", "--saturation", "1",
                                     "--gamma", "1", "--sharpen", "0"} + format)
                      .exitCode,
                  0);
        EXPECT_EQ(hamconv::test::readFile(output), plain);
        ASSERT_EQ(runCli(QStringList{"convert", "-q", a, "--brightness", "0.25"} + format).exitCode, 0);
        EXPECT_NE(hamconv::test::readFile(output), plain);
    }
}

}  // namespace
}  // namespace ham
