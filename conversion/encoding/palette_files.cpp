#include "conversion/encoding/palette_files.h"

#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/iff_chunks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

namespace ham {
namespace {

PaletteReading refused(std::string problem) { return {{}, std::move(problem)}; }

std::string_view textOf(std::span<const std::uint8_t> file) {
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

bool startsWith(std::span<const std::uint8_t> file, std::string_view start) {
    return textOf(file).substr(0, start.size()) == start;
}

std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A line as the user may be shown it: no longer than a line of a terminal.
std::string quoted(std::string_view line) {
    constexpr std::size_t kShown = 40;
    return "\"" + std::string(line.substr(0, kShown)) + (line.size() > kShown ? "..." : "") + "\"";
}

// Calls each(lineNumber, line) for every line of the text, without its end; stops when it returns false.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {  // a byte order mark some editors write
        text.remove_prefix(3);
    }
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!each(number, line)) {
            return;
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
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

// GIMP: "GIMP Palette", then "Name:" and "Columns:" lines, comments after '#',
// and a colour a line as three numbers from 0 to 255 and a name if it has one.
bool holdsGimp(std::span<const std::uint8_t> file) {
    return startsWith(file, "GIMP Palette") || startsWith(file, "\xEF\xBB\xBFGIMP Palette");
}

PaletteReading readGimp(std::span<const std::uint8_t> file) {
    PaletteReading reading;
    forEachLine(textOf(file), [&](int number, std::string_view raw) {
        const std::string_view line = trimmed(raw);
        if (number == 1 || line.empty() || line.front() == '#' || line.starts_with("Name:") ||
            line.starts_with("Columns:")) {
            return true;
        }
        std::array<int, 3> channel{};
        const char* at = line.data();
        const char* end = line.data() + line.size();
        bool good = true;
        for (int& c : channel) {
            while (at < end && (*at == ' ' || *at == '\t')) {
                ++at;
            }
            const auto [next, error] = std::from_chars(at, end, c);
            good = good && error == std::errc() && c >= 0 && c <= 255 &&
                   (next == end || *next == ' ' || *next == '\t');
            at = next;
        }
        if (!good) {
            reading.problem = "line " + std::to_string(number) + ": " + quoted(line) +
                              " is not a colour (red, green and blue, each from 0 to 255)";
            return false;
        }
        if (reading.colours.size() == kMaxPaletteFileColours) {
            reading.problem = tooMany();
            return false;
        }
        reading.colours.push_back(colourValue(channel[0], channel[1], channel[2]));
        return true;
    });
    if (reading.problem.empty() && reading.colours.empty()) {
        reading.problem = "it is a GIMP palette with no colours";
    }
    if (!reading.problem.empty()) {
        reading.colours.clear();
    }
    return reading;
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

// Text of one colour a line, #RRGGBB, or RRGGBB as some palette sites give them; blank lines are passed over.
PaletteReading readHexLines(std::span<const std::uint8_t> file) {
    PaletteReading reading;
    forEachLine(textOf(file), [&](int number, std::string_view raw) {
        std::string_view line = trimmed(raw);
        if (line.empty()) {
            return true;
        }
        const std::string_view digits = line.front() == '#' ? line.substr(1) : line;
        std::uint32_t rgb = 0;
        const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rgb, 16);
        if (digits.size() != 6 || error != std::errc() || next != digits.data() + digits.size()) {
            reading.problem = "line " + std::to_string(number) + ": " + quoted(line) + " is not a colour as #RRGGBB";
            return false;
        }
        if (reading.colours.size() == kMaxPaletteFileColours) {
            reading.problem = tooMany();
            return false;
        }
        reading.colours.push_back(colourValue(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8 & 0xFF),
                                              static_cast<int>(rgb & 0xFF)));
        return true;
    });
    if (reading.problem.empty() && reading.colours.empty()) {
        reading.problem = "it holds no colours";
    }
    if (!reading.problem.empty()) {
        reading.colours.clear();
    }
    return reading;
}

constexpr PaletteFileKind kKinds[] = {
    {"a GIMP palette", "gpl", holdsGimp, readGimp},
    {"an IFF picture's CMAP", "iff ilbm lbm", holdsIlbm, readIlbm},
    {"a HAM file's header", "ham", holdsHamFile, readHamFile},
    {"text of #RRGGBB lines", "hex txt", isText, readHexLines},
};

}  // namespace

const std::span<const PaletteFileKind> kPaletteFileKinds{kKinds};

PaletteReading readPaletteFile(std::span<const std::uint8_t> file) {
    if (file.size() > kMaxPaletteFileBytes) {
        return refused("it is larger than any palette file (" + std::to_string(kMaxPaletteFileBytes / (1024 * 1024)) +
                       " MiB at most)");
    }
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

std::string paletteFileExtensions() {
    std::string list;
    for (const PaletteFileKind& kind : kPaletteFileKinds) {
        list += (list.empty() ? "" : " ") + std::string(kind.extensions);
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
