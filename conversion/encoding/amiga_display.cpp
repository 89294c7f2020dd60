/*
 * Turns a HAM encoding into what the Amiga's display hardware takes, and writes the result out as
 * raw and include files. The size is checked first and the register values worked out from it;
 * then the pixel codes are split into bitplanes, the palette into colour words, and a copper list
 * is built from both. A picture that cannot be shown comes back without words but with a reason,
 * which the raw file code passes on. The text and raw outputs read the finished layout without
 * changing it, so plane order and copper offsets are settled in one place.
 */
#include "conversion/encoding/amiga_display.h"

#include <algorithm>
#include <cstdio>

namespace ham {
namespace {

// BPLCON0: planes (BPU2-0 in bits 14-12, BPU3 in bit 4), HAM, COLOR (composite colour on), ECSENA.
constexpr std::uint16_t kHamBit = 0x0800, kColourBit = 0x0200, kEcsEnable = 0x0001;
// BPLCON3: the colour bank in bits 15-13, LOCT (writes go to the low nibbles),
// and the playfield 2 offset the system sets (bits 12-10), kept.
constexpr std::uint16_t kBplcon3Base = 0x0C00, kLowNibbles = 0x0200;
constexpr std::uint16_t kBplcon4Base = 0x0011;  // no bitplane XOR, the system's sprite banks
constexpr int kBankColours = 32;

// The standard PAL lores screen: display window from line $2C, pixel $81; fetch from $38.
constexpr int kStandardTop = 0x2C, kStandardLeft = 0x81, kStandardFetch = 0x38, kStandardBlocks = 20;

constexpr std::uint16_t kWaitLow = 0x00DF;  // WAIT for horizontal position $DE
// Compares all position bits. Bit 0 is clear here and set in the first word, which is how the
// copper tells a WAIT from a SKIP and a MOVE.
constexpr std::uint16_t kWaitMask = 0xFFFE;

// Goes by the palette size alone; a model of any other size is handled as HAM6 throughout.
bool isHam8(const DecodingModel& model) { return model.paletteSize == kHam8Model.paletteSize; }

// The ILBM plane that the display fetches as bitplane `fetched` (0 = BPL1): AGA
// takes HAM8's two kind bits from bitplanes 1 and 2, where the ILBM has them in
// its top planes.
int ilbmPlaneOf(int fetched, int planes) {
    // HAM6 planes are fetched in the ILBM's own order.
    if (planes != 8) {
        return fetched;
    }
    // Bitplanes 0 and 1 come from ILBM planes 6 and 7, and bitplanes 2 to 7 from planes 0 to 5.
    return fetched < 2 ? 6 + fetched : fetched - 2;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -3 / 2 gives -2 here, not
// -1. `b` must be positive.
int floorDivide(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Works out the register values from the size and model. On failure it returns nothing and leaves
// the reason in `problem`; on success `problem` is empty. The modulos stay 0, since they depend on
// the plane order, which the caller knows.
std::optional<DisplaySettings> displayOf(const Encoding& encoding, std::string& problem) {
    const FrameSize size = encoding.size;
    problem = displayProblemFor(size, !encoding.linePalettes.empty());
    if (!problem.empty()) {
        return std::nullopt;
    }
    DisplaySettings d;
    const bool ham8 = isHam8(encoding.model);
    const Resolution& resolution = resolutionFor(size);
    d.chipset = ham8 || resolution.hires ? Chipset::Aga : Chipset::Original;
    d.hires = resolution.hires;
    d.width = size.width;
    d.height = size.height;
    d.planes = ham8 ? 8 : 6;
    // A partly filled block is fetched whole: 321 lores pixels take 21 blocks, so 42 bytes a line.
    const int blocks = (size.width + resolution.blockPixels - 1) / resolution.blockPixels;
    d.rowBytes = blocks * resolution.blockBytes;
    // Eight planes do not fit the three BPU bits, so HAM8 sets BPU3 alone, while HAM6 puts 6 in
    // bits 14-12. Lores HAM6 gives $6A00, lores HAM8 $0A11 and hires HAM8 $8A11.
    d.bplcon0 = static_cast<std::uint16_t>(resolution.bplcon0 | (ham8 ? 0x0010 : d.planes << 12) | kHamBit |
                                           kColourBit | (d.chipset == Chipset::Aga ? kEcsEnable : 0));
    d.fmode = resolution.fmode;
    // On the standard screen, centred down; across, pictures wider than it are centred a block at a
    // time and narrower ones start where it starts (the window's start pixel has 8 bits on the
    // original chipset). A block is 16 lores pixels wide in either resolution.
    const int blocksLeft = std::min(0, floorDivide(kStandardBlocks - blocks, 2));
    // Each block moves the fetch by 8 colour clocks. The widest picture, 23 blocks, starts two
    // blocks early at $28 and its last block is fetched at $D8; the standard 20 run from $38 to
    // $D0.
    d.ddfstrt = static_cast<std::uint16_t>(kStandardFetch + 8 * blocksLeft);
    d.ddfstop = static_cast<std::uint16_t>(d.ddfstrt + 8 * (blocks - 1));
    const int left = kStandardLeft + 16 * blocksLeft;
    // The window counts in lores pixels, so two hires pixels make one and an odd one rounds up.
    const int right = left + (resolution.hires ? (size.width + 1) / 2 : size.width);
    d.topLine = kStandardTop + floorDivide(256 - size.height, 2);
    const int bottom = d.topLine + size.height;
    d.diwstrt = static_cast<std::uint16_t>(d.topLine << 8 | left);
    d.diwstop = static_cast<std::uint16_t>((bottom & 0xFF) << 8 | (right & 0xFF));
    // The bits the window registers leave implied: stop line 256 and on, stop pixel 256 and on.
    d.diwhigh = static_cast<std::uint16_t>((bottom >> 8) << 8 | (right >> 8) << 13);
    d.bplcon3 = kBplcon3Base;
    d.bplcon4 = kBplcon4Base;
    return d;
}

// The high nibble of each channel as $0RGB: red $12, green $34, blue $56 gives $0135. HAM6 loads
// just this word; HAM8 adds the one from lowNibbles.
std::uint16_t twelveBit(ColourValue c) {
    return static_cast<std::uint16_t>((redOf(c) >> 4) << 8 | (greenOf(c) >> 4) << 4 | (blueOf(c) >> 4));
}
// The other half of a 24-bit colour, in the same $0RGB form: red $12, green $34, blue $56 gives
// $0246.
std::uint16_t lowNibbles(ColourValue c) {
    return static_cast<std::uint16_t>((redOf(c) & 15) << 8 | (greenOf(c) & 15) << 4 | (blueOf(c) & 15));
}
// Keeps the base bits in each write, as BPLCON3 is replaced whole. Bank 1 with the low nibbles is
// $2E00.
std::uint16_t bankSelect(int bank, bool low) {
    return static_cast<std::uint16_t>(kBplcon3Base | bank << 13 | (low ? kLowNibbles : 0));
}

// Copper instructions in the order they run, two words each, so half the growth in `words` is the
// number of instructions added.
struct CopperList {
    std::vector<std::uint16_t> words;
    void move(std::uint16_t registerOffset, std::uint16_t value) {
        words.push_back(registerOffset);
        words.push_back(value);
    }
    void waitForEndOfLine(int line) {
        words.push_back(static_cast<std::uint16_t>((line & 0xFF) << 8 | kWaitLow));
        words.push_back(kWaitMask);
    }
};

// The MOVEs that set the registers in `changed` to the palette's colours:
// 12-bit, one each; 24-bit (AGA), for each bank the high nibbles and then the
// low ones, each half after the BPLCON3 write that selects it.
void loadColours(CopperList& copper, const Palette& palette, std::span<const int> changed, bool ham8) {
    // The twelve bits go in with one write, and the 16 colours lie in the bank already selected,
    // so BPLCON3 is left alone.
    if (!ham8) {
        for (const int k : changed) {
            copper.move(static_cast<std::uint16_t>(reg::COLOR00 + 2 * k), twelveBit(palette[static_cast<std::size_t>(k)]));
        }
        return;
    }
    for (int bank = 0; bank < 2; ++bank) {
        std::vector<int> inBank;
        std::copy_if(changed.begin(), changed.end(), std::back_inserter(inBank),
                     [&](int k) { return k / kBankColours == bank; });
        // An untouched bank costs nothing. A used one takes two BPLCON3 writes and two for each
        // colour: six colours in one bank make 14 MOVEs, seven make 16.
        if (inBank.empty()) {
            continue;
        }
        // The high nibbles must go first: a colour write with LOCT clear also sets the low
        // nibbles, so the reverse order would lose them.
        for (const bool low : {false, true}) {
            copper.move(reg::BPLCON3, bankSelect(bank, low));
            for (const int k : inBank) {
                const ColourValue c = palette[static_cast<std::size_t>(k)];
                // Each bank is reached through the same 32 registers: colour 40 is COLOR08 of bank
                // 1, at offset $190.
                copper.move(static_cast<std::uint16_t>(reg::COLOR00 + 2 * (k % kBankColours)),
                            low ? lowNibbles(c) : twelveBit(c));
            }
        }
    }
}

}  // namespace

// Returns a reference into a constant table, so it stays valid for the whole run.
const Resolution& resolutionFor(FrameSize size) { return kResolutions[displayModeFor(size).hires ? 1 : 0]; }

std::string displayProblemFor(FrameSize size, bool sliced) {
    const Resolution& resolution = resolutionFor(size);
    // That is 368 pixels in lores and 736 in hires, or 320 and 640 when the palette changes
    // between lines.
    const int widest = resolution.blockPixels * (sliced ? kMaxSlicedFetchBlocks : kMaxFetchBlocks);
    if (size.width <= widest && size.height <= kMaxDisplayHeight) {
        return {};
    }
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels is larger than the " +
           (sliced ? "sliced " : "") + "pictures the Amiga display shows here (" + std::to_string(widest) + " x " +
           std::to_string(kMaxDisplayHeight) + " in " + (resolution.hires ? "hires" : "lores") +
           ", PAL, not interlaced)";
}

// Builds the planes, palette words and copper list together, so that the offsets in the list match
// the plane order chosen. `encoding.codes` must hold width x height codes, row after row. Failure
// can come from the size check at the start or from a line with too many colour changes near the
// end; either way no partial layout is returned.
AmigaLayout amigaLayoutOf(const Encoding& encoding, PlaneOrder order) {
    std::string problem;
    const std::optional<DisplaySettings> display = displayOf(encoding, problem);
    if (!display) {
        return {std::nullopt, problem};
    }
    AmigaPictureWords out;
    out.display = *display;
    out.order = order;
    DisplaySettings& d = out.display;
    const bool ham8 = isHam8(encoding.model);  // 24-bit colours
    const auto rowBytes = static_cast<std::size_t>(d.rowBytes);
    const auto height = static_cast<std::size_t>(d.height);
    const auto width = static_cast<std::size_t>(d.width);
    const auto planes = static_cast<std::size_t>(d.planes);
    // After a line, each plane pointer must skip the same line of the other planes: with 6 planes
    // of 40 bytes that is 200. Planes stored one after another need no skip, so their modulos stay
    // 0.
    if (order == PlaneOrder::Interleaved) {
        d.bpl1mod = d.bpl2mod = static_cast<std::uint16_t>((planes - 1) * rowBytes);
    }

    // Each plane's line at the place the order gives it; the pixel leftmost in a byte's top bit.
    out.planes.assign(rowBytes * height * planes, 0);
    const auto lineAt = [&](std::size_t plane, std::size_t y) {
        return order == PlaneOrder::Interleaved ? (y * planes + plane) * rowBytes : (plane * height + y) * rowBytes;
    };
    for (std::size_t fetched = 0; fetched < planes; ++fetched) {
        const int bit = ilbmPlaneOf(static_cast<int>(fetched), d.planes);
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* line = &out.planes[lineAt(fetched, y)];
            const CodeByte* codes = &encoding.codes[y * width];
            for (std::size_t x = 0; x < width; ++x) {
                // Pixel 10 goes to byte 1, bit 5. Bits are only ORed in, so the buffer has to
                // start at zero, and any pixels that pad the last fetch block stay code 0.
                line[x / 8] |= static_cast<std::uint8_t>(((codes[x] >> bit) & 1) << (7 - x % 8));
            }
        }
    }

    const int registers = encoding.model.paletteSize;
    for (int bank = 0; bank < (ham8 ? 2 : 1); ++bank) {
        // The same order in which the copper loads a full HAM8 palette: a bank's high nibbles,
        // then its low ones. HAM6 has one bank and no low half.
        for (const bool low : {false, true}) {
            if (!ham8 && low) {
                continue;
            }
            for (int k = bank * kBankColours; k < std::min(registers, (bank + 1) * kBankColours); ++k) {
                const ColourValue c = encoding.palette[static_cast<std::size_t>(k)];
                out.palette.push_back(low ? lowNibbles(c) : twelveBit(c));
            }
        }
    }

    CopperList copper;
    // These slots must stay first in the list, since whoever loads the picture finds them by
    // position and adds the planes' address to each.
    for (std::size_t fetched = 0; fetched < planes; ++fetched) {
        const auto offset = static_cast<std::uint32_t>(lineAt(fetched, 0));
        // The pointer registers of neighbouring planes are 4 bytes apart, high word first. An
        // offset of $23000 is split into 2 and $3000.
        copper.move(static_cast<std::uint16_t>(reg::BPL1PTH + 4 * fetched), static_cast<std::uint16_t>(offset >> 16));
        copper.move(static_cast<std::uint16_t>(reg::BPL1PTH + 4 * fetched + 2), static_cast<std::uint16_t>(offset));
    }
    // BPLCON1 and BPLCON2 keep their default of 0, so the picture is not scrolled.
    copper.move(reg::BPLCON0, d.bplcon0);
    copper.move(reg::BPLCON1, d.bplcon1);
    copper.move(reg::BPLCON2, d.bplcon2);
    copper.move(reg::BPL1MOD, d.bpl1mod);
    copper.move(reg::BPL2MOD, d.bpl2mod);
    copper.move(reg::DIWSTRT, d.diwstrt);
    copper.move(reg::DIWSTOP, d.diwstop);
    copper.move(reg::DDFSTRT, d.ddfstrt);
    copper.move(reg::DDFSTOP, d.ddfstop);
    // AGA's registers, set for HAM6 too: an AGA machine may have been left with a wider fetch or
    // another bank. The original chipset has none of them and ignores the writes.
    copper.move(reg::BPLCON3, d.bplcon3);
    copper.move(reg::BPLCON4, d.bplcon4);
    copper.move(reg::DIWHIGH, d.diwhigh);
    copper.move(reg::FMODE, d.fmode);
    std::vector<int> all(static_cast<std::size_t>(registers));
    for (int k = 0; k < registers; ++k) {
        all[static_cast<std::size_t>(k)] = k;
    }
    // The full palette loads before the picture starts, so it is not held to the limit on MOVEs
    // between lines.
    loadColours(copper, encoding.palette, all, ham8);

    const int lineMoves = d.chipset == Chipset::Aga ? kLineMovesAga : kLineMovesOriginal;
    bool pastLine255 = false;
    // Row 0 shows with `encoding.palette`, loaded above, so linePalettes[0] has to agree with it:
    // later rows load just what differs from the row before. Without line palettes the loop does
    // not run.
    for (std::size_t y = 1; y < encoding.linePalettes.size() && y < height; ++y) {
        const Palette& above = encoding.linePalettes[y - 1];
        const Palette& now = encoding.linePalettes[y];
        std::vector<int> changed;
        for (int k = 0; k < registers; ++k) {
            const auto i = static_cast<std::size_t>(k);
            // HAM6 registers hold 12 bits, so a difference in the low nibbles alone would spend a
            // MOVE on the same value.
            if (ham8 ? above[i] != now[i] : twelveBit(above[i]) != twelveBit(now[i])) {
                changed.push_back(k);
            }
        }
        if (changed.empty()) {
            continue;
        }
        const int waitLine = d.topLine + static_cast<int>(y) - 1;
        if (waitLine > 255 && !pastLine255) {
            copper.waitForEndOfLine(255);
        }
        pastLine255 = waitLine >= 255;
        copper.waitForEndOfLine(waitLine);
        const std::size_t before = copper.words.size();
        loadColours(copper, now, changed, ham8);
        // Counts the BPLCON3 writes too, but not the WAIT, which was added before the measurement.
        // Lores HAM6 cannot exceed its limit, having 16 colours and room for 16 MOVEs.
        if (const auto moves = static_cast<int>((copper.words.size() - before) / 2); moves > lineMoves) {
            return {std::nullopt, "line " + std::to_string(y) + " changes more colours than the copper loads between two "
                                  "lines (" + std::to_string(moves) + " register writes, " +
                                  std::to_string(lineMoves) + " fit)"};
        }
    }
    // The beam does not reach this position, so the copper stays here until the next frame
    // restarts the list.
    copper.words.push_back(0xFFFF);
    copper.words.push_back(kWaitMask);
    out.copper = std::move(copper.words);
    return {std::move(out), {}};
}

// Shifts rather than copies memory, so the result does not depend on the host's byte order: $2CC1
// becomes $2C, $C1.
std::vector<std::uint8_t> bigEndianBytes(std::span<const std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (const std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        bytes.push_back(static_cast<std::uint8_t>(w));
    }
    return bytes;
}

// Works on bytes and plain ASCII ranges, so the locale has no effect and a multi-byte UTF-8 letter
// becomes several underscores. "2cats.iff" gives "_2cats_iff" and an empty name "_". Different
// names can give the same identifier, as "a-b" and "a.b" do.
std::string identifierOf(std::string_view name) {
    std::string id;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        id.push_back(plain ? c : '_');
    }
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) {
        id.insert(id.begin(), '_');
    }
    return id;
}

namespace {

// Pairs the bytes with the first one high, as the Amiga reads them. A plane's line is a multiple
// of 2 or 4 bytes, so no byte is left over.
std::vector<std::uint16_t> planeWords(const AmigaPictureWords& words) {
    std::vector<std::uint16_t> out(words.planes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint16_t>(words.planes[2 * i] << 8 | words.planes[2 * i + 1]);
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return out;
}

// `pattern` must take exactly one unsigned value, and its result is cut at 15 characters. The
// patterns used here need at most 7 for a 16-bit word.
std::string hex(unsigned value, const char* pattern) {
    char text[16];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The named constants both include files hold, by name (after the prefix) and
// value; the registers' values are written in hex.
struct Constant {
    std::string name;
    unsigned value;
    bool registerValue = true;
};
// One list for both languages, so their constants cannot drift apart; the order here is the order
// in the files. `display.planes` must not be 0, as planeBytes divides by it.
std::vector<Constant> constantsOf(const AmigaPictureWords& w) {
    const DisplaySettings& d = w.display;
    return {
        {"WIDTH", unsigned(d.width), false},
        {"HEIGHT", unsigned(d.height), false},
        {"PLANES", unsigned(d.planes), false},
        {"ROW_BYTES", unsigned(d.rowBytes), false},
        {"PLANE_BYTES", unsigned(w.planeBytes()), false},
        {"PLANES_BYTES", unsigned(w.planes.size()), false},
        {"INTERLEAVED", w.order == PlaneOrder::Interleaved ? 1u : 0u, false},
        {"AGA", d.chipset == Chipset::Aga ? 1u : 0u, false},
        {"HIRES", d.hires ? 1u : 0u, false},
        {"PALETTE_WORDS", unsigned(w.palette.size()), false},
        {"COPPER_WORDS", unsigned(w.copper.size()), false},
        {"COPPER_PLANE_SLOT_WORDS", unsigned(kPlaneSlotWords), false},
        {"BPLCON0", d.bplcon0}, {"BPLCON1", d.bplcon1}, {"BPLCON2", d.bplcon2}, {"BPLCON3", d.bplcon3},
        {"BPLCON4", d.bplcon4}, {"BPL1MOD", d.bpl1mod}, {"BPL2MOD", d.bpl2mod}, {"DIWSTRT", d.diwstrt},
        {"DIWSTOP", d.diwstop}, {"DIWHIGH", d.diwhigh}, {"DDFSTRT", d.ddfstrt}, {"DDFSTOP", d.ddfstop},
        {"FMODE", d.fmode},
    };
}

// Sixteen words a line. `format` is told which word opens a line, so the assembler form can leave
// out the comma there. No words give no lines.
template <typename Format>
void putWords(std::string& out, std::span<const std::uint16_t> words, std::string_view lineStart,
              std::string_view lineEnd, const Format& format) {
    constexpr std::size_t kWordsALine = 16;
    for (std::size_t i = 0; i < words.size(); i += kWordsALine) {
        out += lineStart;
        for (std::size_t j = i; j < std::min(words.size(), i + kWordsALine); ++j) {
            out += format(words[j], j == i);
        }
        out += lineEnd;
    }
}


}  // namespace

// The constants take the prefix in capitals and the data labels take it as given, so `prefix` has
// to be a valid identifier already.
std::string assemblerInclude(const AmigaPictureWords& words, std::string_view prefix) {
    const std::string name(prefix);
    std::string out = "; " + name + ": a HAM" + (words.display.chipset == Chipset::Aga ? "8" : "6") +
                      " picture as the chipset shows it (hamconv-cli convert --raw).\n"
                      "; The copper list's first " + std::to_string(words.display.planes) +
                      " x 4 words are the bitplane pointers: each holds its plane's offset\n"
                      "; within " + name + "_planes; add the planes' address. Planes and copper list go in chip RAM.\n\n";
    for (const auto& [constant, value, registerValue] : constantsOf(words)) {
        out += upper(name) + "_" + constant + "\tequ\t" + (registerValue ? hex(value, "$%04X") : std::to_string(value)) + "\n";
    }
    const auto word = [](std::uint16_t w, bool first) { return hex(w, first ? "$%04X" : ",$%04X"); };
    // Kept in a local because the loop below holds just a span of it; the vector must outlive that
    // loop.
    const std::vector<std::uint16_t> planes = planeWords(words);
    for (const auto& [label, data] : {std::pair<std::string, std::span<const std::uint16_t>>{"_palette", words.palette},
                                      {"_copper", words.copper}, {"_planes", planes}}) {
        out += "\n\teven\n" + name + label + ":\n";
        putWords(out, data, "\tdc.w\t", "\n", word);
    }
    return out;
}

std::string cInclude(const AmigaPictureWords& words, std::string_view prefix) {
    const std::string name(prefix);
    const std::string guard = upper(name) + "_H";
    std::string out = "/* " + name + ": a HAM" + (words.display.chipset == Chipset::Aga ? "8" : "6") +
                      " picture as the chipset shows it (hamconv-cli convert --raw).\n"
                      "   The copper list's first " + std::to_string(words.display.planes) +
                      " x 4 words are the bitplane pointers: each holds its plane's offset\n"
                      "   within " + name + "_planes; add the planes' address. Planes and copper list go in chip RAM. */\n"
                      "#ifndef " + guard + "\n#define " + guard + "\n\n#include <stdint.h>\n\n";
    for (const auto& [constant, value, registerValue] : constantsOf(words)) {
        out += "#define " + upper(name) + "_" + constant + " " + (registerValue ? hex(value, "0x%04X") : std::to_string(value)) + "u\n";
    }
    // Each word ends in a comma, which C allows after the last one too, so the position in the
    // line does not matter.
    const auto word = [](std::uint16_t w, bool) { return hex(w, "0x%04X,"); };
    const std::vector<std::uint16_t> planes = planeWords(words);
    for (const auto& [label, data] : {std::pair<std::string, std::span<const std::uint16_t>>{"_palette", words.palette},
                                      {"_copper", words.copper}, {"_planes", planes}}) {
        out += "\nstatic const uint16_t " + name + label + "[" + std::to_string(data.size()) + "] = {\n";
        putWords(out, data, "    ", "\n", word);
        out += "};\n";
    }
    return out + "\n#endif\n";
}

// The order matters: rawFilesOf pairs these by index with the contents it builds, so a new kind of
// file needs an entry at the same place in both.
std::vector<std::string_view> rawExtensionsOf(PlaneOrder order) {
    return {order == PlaneOrder::Interleaved ? ".iplanes" : ".planes", ".palette", ".copper", ".i", ".h"};
}

// Reads the ILBM back rather than taking an encoding, so the raw files describe what that file
// holds. If reading or layout fails, `files` is empty and `problem` says why.
RawFiles rawFilesOf(std::span<const std::uint8_t> ilbm, PlaneOrder order, std::string_view prefix) {
    const HamIlbmReading read = readHamIlbm(ilbm);
    if (!read.encoding) {
        return {{}, read.problem};
    }
    const AmigaLayout layout = amigaLayoutOf(*read.encoding, order);
    if (!layout.words) {
        return {{}, layout.problem};
    }
    const AmigaPictureWords& w = *layout.words;
    const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::vector<std::string_view> extensions = rawExtensionsOf(order);
    RawFiles raw;
    for (const std::vector<std::uint8_t>& bytes : {w.planes, bigEndianBytes(w.palette), bigEndianBytes(w.copper),
                                               text(assemblerInclude(w, prefix)), text(cInclude(w, prefix))}) {
        // The number of files so far is the index of the next extension. The extensions are views
        // of string literals, so they stay valid after `extensions` is gone.
        raw.files.push_back({extensions[raw.files.size()], bytes});
    }
    return raw;
}

}  // namespace ham
