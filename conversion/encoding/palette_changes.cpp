#include "conversion/encoding/palette_changes.h"

#include "conversion/encoding/big_endian.h"

#include <algorithm>

namespace ham {
namespace {

constexpr std::size_t kPchgHeaderSize = 20;
constexpr std::size_t kHuffmanHeaderSize = 8;  // the tree's size and the unpacked size
constexpr std::uint32_t kPchgHuffman = 1;
constexpr std::uint32_t kTwelveBitChanges = 1;
constexpr std::uint32_t kTwentyFourBitChanges = 2;
constexpr int kTwelveBitRegisters = 32;  // two banks of 16, one count byte each
constexpr int kBank = 16;
constexpr int kWholePaletteRegisters = 16;  // what each SHAM and CTBL palette sets
constexpr std::size_t kWholePaletteBytes = 2 * kWholePaletteRegisters;
// A packed PCHG may not unpack to more than a file may hold unpacked.
constexpr std::size_t kMaxUnpackedPchgBytes = std::size_t{64} * 1024 * 1024;

// 0xRGB of a colour: the top 4 bits of each channel, what a 12-bit change gives.
std::uint32_t twelveBitOf(ColourValue c) {
    return static_cast<std::uint32_t>((redOf(c) >> 4) << 8 | (greenOf(c) >> 4) << 4 | blueOf(c) >> 4);
}

ColourValue colourOfTwelveBit(std::uint32_t rgb) {
    return colourValue(static_cast<int>((rgb >> 8) & 0xF) * 17, static_cast<int>((rgb >> 4) & 0xF) * 17,
                       static_cast<int>(rgb & 0xF) * 17);
}

}  // namespace

std::vector<std::uint8_t> pchgChunkData(std::span<const Palette> linePalettes, int registers, ChangeDepth depth) {
    const bool twelveBit = depth == ChangeDepth::TwelveBit;
    registers = std::clamp(registers, 0, twelveBit ? kTwelveBitRegisters : kPaletteSize);
    // A register changes when the colour the chunk would give it differs from the one it holds.
    const auto given = [twelveBit](ColourValue c) { return twelveBit ? twelveBitOf(c) : c & 0xFFFFFFu; };

    const std::size_t lines = linePalettes.size();
    std::vector<std::uint32_t> mask((lines + 31) / 32, 0);
    std::vector<std::uint8_t> changes;
    std::uint32_t changedLines = 0, totalChanges = 0, maxChanges = 0;
    int minRegister = registers, maxRegister = 0;
    std::vector<int> changed;
    for (std::size_t y = 1; y < lines; ++y) {
        changed.clear();
        for (int k = 0; k < registers; ++k) {
            const auto at = static_cast<std::size_t>(k);
            if (given(linePalettes[y][at]) != given(linePalettes[y - 1][at])) {
                changed.push_back(k);
            }
        }
        if (changed.empty()) {
            continue;
        }
        mask[y / 32] |= 0x80000000u >> (y % 32);
        ++changedLines;
        totalChanges += static_cast<std::uint32_t>(changed.size());
        maxChanges = std::max(maxChanges, static_cast<std::uint32_t>(changed.size()));
        minRegister = std::min(minRegister, changed.front());
        maxRegister = std::max(maxRegister, changed.back());
        if (twelveBit) {
            const auto firstBank = std::count_if(changed.begin(), changed.end(), [](int k) { return k < kBank; });
            changes.push_back(static_cast<std::uint8_t>(firstBank));
            changes.push_back(static_cast<std::uint8_t>(static_cast<std::ptrdiff_t>(changed.size()) - firstBank));
            for (const int k : changed) {
                const ColourValue c = linePalettes[y][static_cast<std::size_t>(k)];
                putBig(changes, static_cast<std::uint32_t>(k % kBank) << 12 | twelveBitOf(c), 2);
            }
        } else {
            putBig(changes, static_cast<std::uint32_t>(changed.size()), 2);
            for (const int k : changed) {
                const ColourValue c = linePalettes[y][static_cast<std::size_t>(k)];
                putBig(changes, static_cast<std::uint32_t>(k), 2);
                for (const int byte : {0, redOf(c), blueOf(c), greenOf(c)}) {  // alpha, unused
                    changes.push_back(static_cast<std::uint8_t>(byte));
                }
            }
        }
    }

    std::vector<std::uint8_t> data;
    putBig(data, 0, 2);  // not packed
    putBig(data, twelveBit ? kTwelveBitChanges : kTwentyFourBitChanges, 2);
    putBig(data, 0, 2);  // the first line
    putBig(data, static_cast<std::uint32_t>(lines), 2);
    putBig(data, changedLines, 2);
    putBig(data, static_cast<std::uint32_t>(changedLines > 0 ? minRegister : 0), 2);
    putBig(data, static_cast<std::uint32_t>(maxRegister), 2);
    putBig(data, maxChanges, 2);
    putBig(data, totalChanges, 4);
    for (const std::uint32_t bits : mask) {
        putBig(data, bits, 4);
    }
    data.insert(data.end(), changes.begin(), changes.end());
    return data;
}

namespace {

using Bytes = std::span<const std::uint8_t>;

// What the display holds while the rows are shown: the registers as they
// stand, and every row's colours once its line is reached.
class RowBuilder {
public:
    RowBuilder(std::span<const ColourValue> base, int height)
        : registers_(base.begin(), base.end()), height_(height) {
        rows_.registers = static_cast<int>(base.size());
        rows_.colours.reserve(base.size() * static_cast<std::size_t>(height));
    }
    // Rows up to the line show the registers as they stand; the line's changes follow.
    void reach(int line) {
        for (; shown_ < std::min(line, height_); ++shown_) {
            rows_.colours.insert(rows_.colours.end(), registers_.begin(), registers_.end());
        }
    }
    void set(std::size_t reg, ColourValue colour) {
        if (reg < registers_.size()) {
            registers_[reg] = colour;
        }
    }
    RowColours finish() && {
        reach(height_);
        return std::move(rows_);
    }

private:
    std::vector<ColourValue> registers_;
    int height_;
    int shown_ = 0;
    RowColours rows_;
};

RowColoursReading refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

// PCHG's Huffman code. The tree is read from its last word, the root. From a
// node, a 0 bit leads to the word just before it: a leaf if that word is
// 0x01vv (vv the byte it stands for), else the next node. A 1 bit leads where
// the node's own word says: a negative word is the distance in bytes back to
// the next node, any other word is a leaf, its low byte the byte it stands for.
std::optional<std::vector<std::uint8_t>> unpackHuffman(Bytes tree, Bytes bits, std::size_t size,
                                                         std::string& problem) {
    const std::size_t words = tree.size() / 2;
    const auto word = [&](std::size_t at) { return static_cast<std::int16_t>(bigAt(tree, 2 * at, 2)); };
    const std::size_t root = words - 1;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::size_t node = root, bit = 0;
    while (out.size() < size) {
        if (bit == 8 * bits.size()) {
            problem = "its PCHG chunk is cut short: its Huffman data ends after " + std::to_string(out.size()) +
                      " of the " + std::to_string(size) + " bytes it unpacks to";
            return std::nullopt;
        }
        const bool one = (bits[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        if (one) {
            const int step = word(node);
            if (step >= 0) {
                out.push_back(static_cast<std::uint8_t>(step));
                node = root;
            } else if (step % 2 != 0 || static_cast<std::size_t>(-step / 2) > node) {
                problem = "its PCHG chunk's Huffman tree is damaged: it points outside itself";
                return std::nullopt;
            } else {
                node -= static_cast<std::size_t>(-step / 2);
            }
        } else if (node == 0) {
            problem = "its PCHG chunk's Huffman tree is damaged: it points outside itself";
            return std::nullopt;
        } else if (const int next = word(--node); (next & 0xFF00) == 0x0100) {
            out.push_back(static_cast<std::uint8_t>(next));
            node = root;
        }
    }
    return out;
}

RowColoursReading readPchg(Bytes chunk, std::span<const ColourValue> base, int height) {
    if (chunk.size() < kPchgHeaderSize) {
        return refused("its PCHG chunk is too short: " + std::to_string(chunk.size()) + " bytes, its header needs " +
                       std::to_string(kPchgHeaderSize));
    }
    const std::uint32_t compression = bigAt(chunk, 0, 2);
    const std::uint32_t flags = bigAt(chunk, 2, 2);
    const int startLine = static_cast<std::int16_t>(bigAt(chunk, 4, 2));
    const std::size_t lineCount = bigAt(chunk, 6, 2);
    if (compression > kPchgHuffman) {
        return refused("its PCHG chunk is packed in an unknown way (" + std::to_string(compression) + ")");
    }
    if ((flags & (kTwelveBitChanges | kTwentyFourBitChanges)) == 0) {
        return refused("its PCHG chunk gives its colours in an unknown form (flags " + std::to_string(flags) + ")");
    }
    const bool twelveBit = (flags & kTwentyFourBitChanges) == 0;

    Bytes data = chunk.subspan(kPchgHeaderSize);
    std::vector<std::uint8_t> unpacked;
    if (compression == kPchgHuffman) {
        if (data.size() < kHuffmanHeaderSize) {
            return refused("its PCHG chunk is cut short: it has no room for its Huffman tree's size");
        }
        const std::size_t treeSize = bigAt(data, 0, 4), size = bigAt(data, 4, 4);
        data = data.subspan(kHuffmanHeaderSize);
        if (treeSize == 0 || treeSize % 2 != 0 || treeSize > data.size()) {
            return refused("its PCHG chunk's Huffman tree is damaged: it says " + std::to_string(treeSize) +
                           " bytes, " + std::to_string(data.size()) + " are left");
        }
        // Every byte costs at least a bit: more than that is damage, found before memory is spent on it.
        const Bytes bits = data.subspan(treeSize);
        if (size > 8 * bits.size()) {
            return refused("its PCHG chunk says it unpacks to " + std::to_string(size) + " bytes, more than its " +
                           std::to_string(bits.size()) + " bytes of Huffman data can hold");
        }
        if (size > kMaxUnpackedPchgBytes) {
            return refused("its PCHG chunk says it unpacks to " + std::to_string(size) +
                           " bytes, more than an ILBM picture may hold here");
        }
        std::string problem;
        auto out = unpackHuffman(data.first(treeSize), bits, size, problem);
        if (!out) {
            return refused(std::move(problem));
        }
        unpacked = std::move(*out);
        data = unpacked;
    }

    const std::size_t maskBytes = (lineCount + 31) / 32 * 4;
    if (maskBytes > data.size()) {
        return refused("its PCHG chunk is cut short: its line mask needs " + std::to_string(maskBytes) +
                       " bytes, " + std::to_string(data.size()) + " are left");
    }
    RowBuilder rows(base, height);
    std::size_t at = maskBytes;
    for (std::size_t i = 0; i < lineCount; ++i) {
        if (((data[i / 8] >> (7 - i % 8)) & 1) == 0) {
            continue;
        }
        const int line = startLine + static_cast<int>(i);
        const std::size_t count = data.size() - at < 2 ? 0
                                  : twelveBit           ? std::size_t{data[at]} + data[at + 1]
                                                        : bigAt(data, at, 2);
        const std::size_t bytes = 2 + count * (twelveBit ? 2 : 6);
        if (bytes > data.size() - at) {
            return refused("its PCHG chunk is cut short: the changes for line " + std::to_string(line) + " need " +
                           std::to_string(bytes) + " bytes, " + std::to_string(data.size() - at) + " are left");
        }
        rows.reach(line);
        for (std::size_t c = 0; c < count; ++c) {
            if (twelveBit) {
                // The second count's changes are to the second bank of 16 registers.
                const std::uint32_t change = bigAt(data, at + 2 + 2 * c, 2);
                rows.set((change >> 12) + (c < data[at] ? 0 : kBank), colourOfTwelveBit(change));
            } else {
                const std::size_t change = at + 2 + 6 * c;  // register, alpha, red, blue, green
                rows.set(bigAt(data, change, 2), colourValue(data[change + 3], data[change + 5], data[change + 4]));
            }
        }
        at += bytes;
    }
    return {std::move(rows).finish(), {}};
}

// SHAM's and CTBL's palettes, each shown on linesEach lines, the last kept to the bottom.
RowColoursReading readWholePalettes(Bytes palettes, std::span<const ColourValue> base, int height, int linesEach) {
    RowBuilder rows(base, height);
    const std::size_t count = palettes.size() / kWholePaletteBytes;
    for (std::size_t p = 0; p < count && static_cast<int>(p) * linesEach < height; ++p) {
        rows.reach(static_cast<int>(p) * linesEach);
        for (std::size_t k = 0; k < kWholePaletteRegisters; ++k) {
            rows.set(k, colourOfTwelveBit(bigAt(palettes, p * kWholePaletteBytes + 2 * k, 2)));
        }
    }
    return {std::move(rows).finish(), {}};
}

}  // namespace

RowColoursReading readRowColours(const PaletteChangeChunks& chunks, std::span<const ColourValue> base, int height,
                                 bool laced) {
    if (chunks.pchg) {
        return readPchg(*chunks.pchg, base, height);
    }
    if (chunks.sham) {
        const Bytes sham = *chunks.sham;
        if (sham.size() < 2) {
            return refused("its SHAM chunk is too short to hold its version");
        }
        // Version 0 is the only one there is: other programs read any as it.
        return readWholePalettes(sham.subspan(2), base, height, laced ? 2 : 1);
    }
    if (chunks.ctbl) {
        return readWholePalettes(*chunks.ctbl, base, height, 1);
    }
    return {};
}

}  // namespace ham
