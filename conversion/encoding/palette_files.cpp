#include "conversion/encoding/palette_files.h"

#include "conversion/encoding/big_endian.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/iff_chunks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <variant>

namespace ham {
namespace {

PaletteReading refused(std::string problem) { return {{}, std::move(problem)}; }

std::string_view textOf(std::span<const std::uint8_t> file) {
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";  // a byte order mark some editors write

std::string_view withoutMark(std::string_view text) {
    return text.starts_with(kUtf8Mark) ? text.substr(kUtf8Mark.size()) : text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view firstLine(std::span<const std::uint8_t> file) {
    const std::string_view text = withoutMark(textOf(file));
    return trimmed(text.substr(0, text.find('\n')));
}

// A line as the user may be shown it: no longer than a line of a terminal.
std::string quoted(std::string_view line) {
    constexpr std::size_t kShown = 40;
    return "\"" + std::string(line.substr(0, kShown)) + (line.size() > kShown ? "..." : "") + "\"";
}

std::string atLine(int number, std::string_view line, std::string_view what) {
    return "line " + std::to_string(number) + ": " + quoted(line) + " " + std::string(what);
}

std::string tooMany() {
    return "it holds more than " + std::to_string(kMaxPaletteFileColours) + " colours";
}

// Text: no bytes but printable ones, tabs and line ends (UTF-8 names allowed).
bool isText(std::span<const std::uint8_t> file) {
    return std::none_of(file.begin(), file.end(), [](std::uint8_t b) {
        return b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v');
    });
}

// Calls each(number, line) for every line of the text that is not blank,
// trimmed, until it returns false.
template <typename Each>
void forEachLine(std::span<const std::uint8_t> file, Each each) {
    std::string_view text = withoutMark(textOf(file));
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && !each(number, line)) {
            return;
        }
    }
}

// A palette of text: each(number, line, colours) adds a line's colours, or says why it cannot.
template <typename EachLine>
PaletteReading readLines(std::span<const std::uint8_t> file, EachLine each) {
    PaletteReading reading;
    forEachLine(file, [&](int number, std::string_view line) {
        reading.problem = each(number, line, reading.colours);
        if (reading.problem.empty() && reading.colours.size() > kMaxPaletteFileColours) {
            reading.problem = tooMany();
        }
        return reading.problem.empty();
    });
    if (!reading.problem.empty()) {
        reading.colours.clear();
    }
    return reading;
}

PaletteReading withColours(PaletteReading reading, std::string_view none) {
    if (reading.problem.empty() && reading.colours.empty()) {
        reading.problem = none;
    }
    return reading;
}

// Three numbers from 0 to 255, red, green and blue, and a name after them if any.
std::optional<ColourValue> decimalColour(std::string_view line) {
    std::array<int, 3> channel{};
    const char* at = line.data();
    const char* end = line.data() + line.size();
    for (int& c : channel) {
        while (at < end && (*at == ' ' || *at == '\t')) {
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, c);
        if (error != std::errc() || c < 0 || c > 255 || (next != end && *next != ' ' && *next != '\t')) {
            return std::nullopt;
        }
        at = next;
    }
    return colourValue(channel[0], channel[1], channel[2]);
}

constexpr std::string_view kNotDecimal = "is not a colour (red, green and blue, each from 0 to 255)";

// The low 24 bits of a word of exactly `digits` hexadecimal digits.
std::optional<ColourValue> hexColour(std::string_view word, std::size_t digits) {
    std::uint32_t value = 0;
    const auto [next, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (word.size() != digits || error != std::errc() || next != word.data() + word.size()) {
        return std::nullopt;
    }
    return colourValue(static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                       static_cast<int>(value & 0xFF));
}

// A line of three numbers from 0 to 255 (and a name, if any) as a colour, or why it is not one.
std::string takeDecimalColour(int number, std::string_view line, std::vector<ColourValue>& colours) {
    const auto colour = decimalColour(line);
    if (!colour) {
        return atLine(number, line, kNotDecimal);
    }
    colours.push_back(*colour);
    return {};
}

// GIMP: "GIMP Palette", then "Name:" and "Columns:" lines, comments after '#',
// and a colour a line as three numbers from 0 to 255 and a name if it has one.
bool holdsGimp(std::span<const std::uint8_t> file) { return firstLine(file).starts_with("GIMP Palette"); }

PaletteReading readGimp(std::span<const std::uint8_t> file) {
    return withColours(readLines(file, [](int number, std::string_view line, std::vector<ColourValue>& colours) {
        if (number == 1 || line.front() == '#' || line.starts_with("Name:") || line.starts_with("Columns:")) {
            return std::string();
        }
        return takeDecimalColour(number, line, colours);
    }), "it is a GIMP palette with no colours");
}

// Paint Shop Pro's JASC palette: "JASC-PAL", the version "0100", the count of
// colours, then a colour a line as three numbers from 0 to 255.
bool holdsJasc(std::span<const std::uint8_t> file) { return firstLine(file) == "JASC-PAL"; }

PaletteReading readJasc(std::span<const std::uint8_t> file) {
    std::optional<std::size_t> count;
    PaletteReading reading = readLines(file, [&](int number, std::string_view line, std::vector<ColourValue>& colours) {
        if (number == 1) {
            return std::string();
        }
        if (number == 2) {
            return line == "0100" ? std::string() : atLine(number, line, "is not the JASC-PAL version, 0100");
        }
        if (!count) {
            std::size_t n = 0;
            const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), n);
            if (error != std::errc() || next != line.data() + line.size()) {
                return atLine(number, line, "is not the count of colours");
            }
            count = n;
            return std::string();
        }
        return takeDecimalColour(number, line, colours);
    });
    if (reading.problem.empty() && count && *count != reading.colours.size()) {
        reading.problem = "its count of colours is " + std::to_string(*count) + ", and it holds " +
                          std::to_string(reading.colours.size()) + " (cut short, or counted wrong)";
        reading.colours.clear();
    }
    return withColours(std::move(reading), "it is a JASC palette with no colours");
}

// Paint.NET: comments after ';', and a colour a line as AARRGGBB, the alpha passed over.
bool isComment(std::string_view line) { return line.front() == ';'; }

bool holdsPaintNet(std::span<const std::uint8_t> file) {
    if (!isText(file)) {
        return false;
    }
    std::optional<bool> eightDigits;  // whether the first colour is AARRGGBB
    forEachLine(file, [&](int, std::string_view line) {
        if (!isComment(line)) {
            eightDigits = hexColour(line, 8).has_value();
        }
        return !eightDigits;
    });
    return eightDigits.value_or(false);
}

PaletteReading readPaintNet(std::span<const std::uint8_t> file) {
    return withColours(readLines(file, [](int number, std::string_view line, std::vector<ColourValue>& colours) {
        if (isComment(line)) {
            return std::string();
        }
        const auto colour = hexColour(line, 8);
        if (!colour) {
            return atLine(number, line, "is not a colour as AARRGGBB");
        }
        colours.push_back(*colour);
        return std::string();
    }), "it is a Paint.NET palette with no colours");
}

// Text of colours as palette sites give them: #RRGGBB or RRGGBB, one or more
// a line separated by spaces or commas, then a name if any ("#FF0000 red");
// a comment after ';' ("FF0000 ; red", or a line of its own).
PaletteReading readHexText(std::span<const std::uint8_t> file) {
    return withColours(readLines(file, [](int number, std::string_view line, std::vector<ColourValue>& colours) {
        const std::size_t before = colours.size();
        for (std::string_view rest = line.substr(0, line.find(';')); !rest.empty();) {
            const std::size_t end = rest.find_first_of(" \t,");
            const std::string_view word = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (word.empty()) {
                continue;
            }
            const bool marked = word.front() == '#';
            const auto colour = hexColour(marked ? word.substr(1) : word, 6);
            if (colour) {
                colours.push_back(*colour);
            } else if (marked || colours.size() == before) {
                return atLine(number, line, "is not a colour as #RRGGBB");
            } else {
                break;  // the name
            }
        }
        return std::string();
    }), "it holds no colours");
}

// An IFF ILBM picture's CMAP: three bytes a colour. Old writers kept 12-bit
// colours in the high nibbles alone (0xA0 for 0xA); a map whose low nibbles
// are all 0 is widened as the display shows it (0xA0 as 0xAA).
bool holdsIlbm(std::span<const std::uint8_t> file) { return isIffForm(file); }

PaletteReading readIlbm(std::span<const std::uint8_t> file) {
    const IffForm form(file);
    if (!form.problem().empty()) {
        return refused(form.problem());
    }
    if (form.type() != "ILBM" && form.type() != "PBM " && form.type() != "ACBM") {
        return refused("it is an IFF file of type \"" + printableId(form.type()) + "\", not a picture with a palette");
    }
    std::optional<std::span<const std::uint8_t>> map;
    const std::string cut = form.forEachChunk([&](const IffChunk& chunk) {
        if (chunk.id == "CMAP") {
            map = chunk.data;
        }
        return !map && chunk.id != "BODY" && chunk.id != "ABIT";  // a CMAP comes before the picture
    });
    if (!map) {
        return refused(cut.empty() ? "it is an IFF picture without a CMAP colour map" : cut);
    }
    const std::size_t count = map->size() / 3;
    if (count == 0) {
        return refused("its CMAP holds no colours");
    }
    if (count > kMaxPaletteFileColours) {
        return refused(tooMany());
    }
    const bool highNibbles = std::all_of(map->begin(), map->end(), [](std::uint8_t b) { return (b & 0x0F) == 0; });
    const auto level = [&](std::uint8_t b) { return highNibbles ? (b >> 4) * 17 : int{b}; };
    PaletteReading reading;
    for (std::size_t k = 0; k < count; ++k) {
        reading.colours.push_back(colourValue(level((*map)[3 * k]), level((*map)[3 * k + 1]), level((*map)[3 * k + 2])));
    }
    return reading;
}

// A HAM file: its 64 header entries (the fourth byte of each is not a colour).
bool holdsHamFile(std::span<const std::uint8_t> file) { return isHamFile(file); }

PaletteReading readHamFile(std::span<const std::uint8_t> file) {
    PaletteReading reading;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        reading.colours.push_back(colourValue(file[4 * k], file[4 * k + 1], file[4 * k + 2]));
    }
    return reading;
}

// Adobe's colour table (.act): 256 RGB triples, and in a file of 772 bytes then
// the count of colours used (big-endian) and the index shown transparent,
// which a palette has no use for. Binary, unlike any text of that size.
constexpr std::size_t kActColours = 256;
constexpr std::size_t kActBytes = 3 * kActColours;

bool holdsAct(std::span<const std::uint8_t> file) {
    return (file.size() == kActBytes || file.size() == kActBytes + 4) && !isText(file);
}

PaletteReading readAct(std::span<const std::uint8_t> file) {
    const std::size_t count = file.size() == kActBytes ? kActColours : bigAt(file, kActBytes, 2);
    if (count == 0 || count > kActColours) {
        return refused("its count of colours, " + std::to_string(count) + ", is not from 1 to 256");
    }
    PaletteReading reading;
    for (std::size_t k = 0; k < count; ++k) {
        reading.colours.push_back(colourValue(file[3 * k], file[3 * k + 1], file[3 * k + 2]));
    }
    return reading;
}

// Adobe's colour swatches (.aco): sections of a big-endian version (1, or 2
// with names), a count, and for each colour its colour space and four 16-bit
// values; version 2 follows each with a name of UTF-16 characters, passed over.
// Writers give a section 1 and then the same colours named in a section 2, or
// a section 2 alone: the first section that holds colours is read.
int byteOf(double level) { return static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * 255)); }

int srgbByteOf(double linear) {
    return byteOf(linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(std::max(linear, 0.0), 1 / 2.4) - 0.055);
}

// CIE L*a*b* under D50, as Photoshop keeps it, as sRGB (Bradford-adapted to D65).
ColourValue fromLab(double l, double a, double b) {
    const auto inverse = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double fy = (l + 16) / 116;
    const double x = 0.9642 * inverse(fy + a / 500), y = inverse(fy), z = 0.8249 * inverse(fy - b / 200);
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    return colourValue(srgbByteOf(r), srgbByteOf(g), srgbByteOf(bl));
}

ColourValue fromHsb(double hue, double saturation, double brightness) {
    const double sector = std::fmod(hue * 6, 6.0);
    const int i = static_cast<int>(sector);
    const double f = sector - i;
    const double p = brightness * (1 - saturation), q = brightness * (1 - saturation * f),
                 t = brightness * (1 - saturation * (1 - f)), v = brightness;
    const std::array<std::array<double, 3>, 6> rgb{{{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}}};
    const auto& c = rgb[static_cast<std::size_t>(std::clamp(i, 0, 5))];
    return colourValue(byteOf(c[0]), byteOf(c[1]), byteOf(c[2]));
}

// One swatch's colour, or why it has none as RGB.
std::variant<ColourValue, std::string> swatchColour(std::size_t index, std::uint32_t space,
                                                    std::array<std::uint32_t, 4> v) {
    constexpr double kFull = 65535;
    const auto signedHundredths = [](std::uint32_t u) { return static_cast<std::int16_t>(u) / 100.0; };
    switch (space) {
        case 0:  // RGB
            return colourValue(byteOf(v[0] / kFull), byteOf(v[1] / kFull), byteOf(v[2] / kFull));
        case 1:  // HSB
            return fromHsb(v[0] / 65536.0, v[1] / kFull, v[2] / kFull);
        case 2:  // CMYK, 0 for all ink and 65535 for none; as inks multiply, with no profile
            return colourValue(byteOf(v[0] / kFull * v[3] / kFull), byteOf(v[1] / kFull * v[3] / kFull),
                               byteOf(v[2] / kFull * v[3] / kFull));
        case 7:  // Lab: L from 0 to 10000, a and b signed, in hundredths
            return fromLab(v[0] / 100.0, signedHundredths(v[1]), signedHundredths(v[2]));
        case 8:  // grey from 0 to 10000
            return colourValue(byteOf(v[0] / 10000.0), byteOf(v[0] / 10000.0), byteOf(v[0] / 10000.0));
        default:
            break;
    }
    constexpr std::array<std::pair<std::uint32_t, std::string_view>, 6> kBooks{
        {{3, "Pantone"}, {4, "Focoltone"}, {5, "Trumatch"}, {6, "Toyo"}, {9, "wide CMYK"}, {10, "HKS"}}};
    const std::string which = "colour " + std::to_string(index + 1);
    for (const auto& [number, name] : kBooks) {
        if (number == space) {
            return which + " is in the " + std::string(name) +
                   " colour space, which has no RGB of its own (saved as RGB it can be read)";
        }
    }
    return which + " is in colour space " + std::to_string(space) +
           ", none of RGB, HSB, CMYK, Lab and grey (saved as RGB it can be read)";
}

// No magic number: told by its version and by the colour spaces of its first
// section, as far as the file holds them, being Adobe's (0 to 15); an Adobe
// colour table whose first colours are (0, 1, x) is not taken for one.
bool holdsAco(std::span<const std::uint8_t> file) {
    if (file.size() < 4) {
        return false;
    }
    const std::uint32_t version = bigAt(file, 0, 2), count = bigAt(file, 2, 2);
    if (version != 1 && version != 2) {
        return false;
    }
    std::size_t at = 4;
    for (std::uint32_t k = 0; k < count && at + 2 <= file.size(); ++k) {
        if (bigAt(file, at, 2) > 15) {
            return false;
        }
        at += 10;
        if (version == 2 && at + 4 <= file.size()) {
            at += 4 + 2 * std::size_t{bigAt(file, at, 4)};
        }
    }
    return true;
}

PaletteReading readAco(std::span<const std::uint8_t> file) {
    PaletteReading reading;
    for (std::size_t at = 0; reading.colours.empty() && at + 4 <= file.size();) {
        const std::uint32_t version = bigAt(file, at, 2);
        const std::size_t count = bigAt(file, at + 2, 2);
        if (version != 1 && version != 2) {
            return refused("its section at byte " + std::to_string(at) + " is of version " + std::to_string(version) +
                           ", not 1 or 2");
        }
        if (count > kMaxPaletteFileColours) {
            return refused(tooMany());
        }
        at += 4;
        for (std::size_t k = 0; k < count; ++k) {
            if (at + 10 > file.size()) {
                return refused("it is cut short in colour " + std::to_string(k + 1) + " of " + std::to_string(count));
            }
            const std::array<std::uint32_t, 4> values{bigAt(file, at + 2, 2), bigAt(file, at + 4, 2),
                                                      bigAt(file, at + 6, 2), bigAt(file, at + 8, 2)};
            const auto colour = swatchColour(k, bigAt(file, at, 2), values);
            if (const auto* problem = std::get_if<std::string>(&colour)) {
                return refused(*problem);
            }
            reading.colours.push_back(std::get<ColourValue>(colour));
            at += 10;
            if (version == 2) {
                if (at + 4 > file.size() || std::size_t{bigAt(file, at, 4)} > (file.size() - at - 4) / 2) {
                    return refused("the name of colour " + std::to_string(k + 1) + " runs past the end of the file");
                }
                at += 4 + 2 * std::size_t{bigAt(file, at, 4)};
            }
        }
    }
    if (reading.colours.empty()) {
        return refused("it is an Adobe colour swatch file with no colours");
    }
    return reading;
}

constexpr PaletteFileKind kKinds[] = {
    {"a GIMP palette", "gpl", holdsGimp, readGimp},
    {"a JASC palette", "pal", holdsJasc, readJasc},
    {"an IFF picture's CMAP", "iff ilbm lbm", holdsIlbm, readIlbm},
    {"a HAM file's header", "ham", holdsHamFile, readHamFile},
    {"Adobe colour swatches", "aco", holdsAco, readAco},
    {"an Adobe colour table", "act", holdsAct, readAct},
    {"a Paint.NET palette", "txt", holdsPaintNet, readPaintNet},
    {"text of #RRGGBB colours", "hex txt", isText, readHexText},
};

// Text saved as UTF-16, as some Windows editors save it: a byte order mark or
// none, then a NUL beside each of the first characters (every palette's text
// starts in ASCII). Whether little-endian, or nothing if not UTF-16.
std::optional<bool> utf16Order(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || file.size() % 2 != 0) {
        return std::nullopt;
    }
    const bool marked = (file[0] == 0xFF && file[1] == 0xFE) || (file[0] == 0xFE && file[1] == 0xFF);
    const std::size_t from = marked ? 2 : 0, to = std::min(file.size(), from + 2 * 16);
    for (const bool little : {true, false}) {
        bool ascii = !marked || (file[0] == 0xFF) == little;
        for (std::size_t at = from; at < to && ascii; at += 2) {
            const std::uint8_t low = file[at + (little ? 0 : 1)], high = file[at + (little ? 1 : 0)];
            ascii = high == 0 && low != 0 && low < 0x80 && isText(std::span(&low, 1));
        }
        if (ascii) {
            return little;
        }
    }
    return std::nullopt;
}

// The text as UTF-8 would hold it, characters past ASCII (names) as '?'.
std::string narrowed(std::span<const std::uint8_t> file, bool little) {
    std::string text;
    text.reserve(file.size() / 2);
    for (std::size_t at = 0; at + 1 < file.size(); at += 2) {
        const unsigned unit = little ? file[at] | file[at + 1] << 8 : file[at] << 8 | file[at + 1];
        if (unit != 0xFEFF) {
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
    }
    return text;
}

PaletteReading readKind(std::span<const std::uint8_t> file) {
    for (const PaletteFileKind& kind : kPaletteFileKinds) {
        if (kind.holds(file)) {
            return kind.read(file);
        }
    }
    std::string kinds;
    for (std::size_t i = 0; i < kPaletteFileKinds.size(); ++i) {
        kinds += (i == 0 ? "" : i + 1 == kPaletteFileKinds.size() ? " or " : ", ") + std::string(kPaletteFileKinds[i].title);
    }
    return refused("it is not a palette: " + kinds + " can be read");
}

}  // namespace

const std::span<const PaletteFileKind> kPaletteFileKinds{kKinds};

PaletteReading readPaletteFile(std::span<const std::uint8_t> file) {
    if (file.size() > kMaxPaletteFileBytes) {
        return refused("it is larger than any palette file (" + std::to_string(kMaxPaletteFileBytes / (1024 * 1024)) +
                       " MiB at most)");
    }
    if (const auto little = utf16Order(file)) {
        const std::string text = narrowed(file, *little);
        PaletteReading reading = readKind({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!reading.problem.empty()) {
            reading.problem = "read as UTF-16 text (saved as UTF-8 it reads as it is): " + reading.problem;
        }
        return reading;
    }
    return readKind(file);
}

std::string paletteFileExtensions() {
    std::vector<std::string_view> listed;
    std::string list;
    for (const PaletteFileKind& kind : kPaletteFileKinds) {
        for (std::string_view rest = kind.extensions; !rest.empty();) {
            const std::string_view extension = rest.substr(0, rest.find(' '));
            rest.remove_prefix(std::min(rest.size(), extension.size() + 1));
            if (std::find(listed.begin(), listed.end(), extension) == listed.end()) {
                listed.push_back(extension);
                list += (list.empty() ? "" : " ") + std::string(extension);
            }
        }
    }
    return list;
}

std::string gimpPaletteText(std::span<const ColourValue> colours, std::string_view name) {
    std::string title(name);
    std::replace_if(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    std::string text = "GIMP Palette\nName: " + title + "\nColumns: 16\n#\n";
    char line[40];
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const ColourValue c = colours[k];
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %zu\n", redOf(c), greenOf(c), blueOf(c), k);
        text += line;
    }
    return text;
}

}  // namespace ham
