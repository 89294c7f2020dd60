#include "tests/ilbm_files.h"

#include "conversion/encoding/ham_file.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <random>

namespace hamconv::test {

namespace {

void putBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
}

}  // namespace

std::vector<std::uint8_t> handMadeIlbm(const std::vector<IlbmChunk>& chunks) { return handMadeIff("ILBM", chunks); }

std::vector<std::uint8_t> handMadeIff(const std::string& type, const std::vector<IlbmChunk>& chunks) {
    std::vector<std::uint8_t> file = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    file.insert(file.end(), type.begin(), type.end());
    for (const auto& [id, data] : chunks) {
        file.insert(file.end(), id.begin(), id.end());
        putBig(file, static_cast<std::uint32_t>(data.size()), 4);
        file.insert(file.end(), data.begin(), data.end());
        if (data.size() % 2) {
            file.push_back(0);
        }
    }
    const auto length = static_cast<std::uint32_t>(file.size() - 8);
    for (int b = 0; b < 4; ++b) {
        file[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>(length >> (8 * (3 - b)));
    }
    return file;
}

std::vector<std::uint8_t> bmhdOf(ham::FrameSize size, int planes, int compression) {
    std::vector<std::uint8_t> bmhd;
    putBig(bmhd, static_cast<std::uint32_t>(size.width), 2);
    putBig(bmhd, static_cast<std::uint32_t>(size.height), 2);
    putBig(bmhd, 0, 4);                                             // x, y
    bmhd.insert(bmhd.end(), {static_cast<std::uint8_t>(planes), 0, static_cast<std::uint8_t>(compression), 0});  // no mask
    putBig(bmhd, 0, 2);                                             // transparent colour
    bmhd.insert(bmhd.end(), {1, 1});                                // pixel aspect
    putBig(bmhd, static_cast<std::uint32_t>(size.width), 2);
    putBig(bmhd, static_cast<std::uint32_t>(size.height), 2);
    return bmhd;
}

std::vector<std::uint8_t> bodyOf(std::span<const ham::CodeByte> codes, ham::FrameSize size, int planes) {
    const auto lineBytes = static_cast<std::size_t>((size.width + 15) / 16 * 2);
    std::vector<std::uint8_t> body;
    for (std::size_t y = 0; y < static_cast<std::size_t>(size.height); ++y) {
        for (int plane = 0; plane < planes; ++plane) {
            std::vector<std::uint8_t> line(lineBytes, 0);
            for (std::size_t x = 0; x < static_cast<std::size_t>(size.width); ++x) {
                const int bit = (codes[y * static_cast<std::size_t>(size.width) + x] >> plane) & 1;
                line[x / 8] |= static_cast<std::uint8_t>(bit << (7 - x % 8));
            }
            body.insert(body.end(), line.begin(), line.end());
        }
    }
    return body;
}

std::vector<std::uint8_t> cmapOf(std::span<const ham::ColourValue> colours, int entries) {
    std::vector<std::uint8_t> cmap;
    for (std::size_t k = 0; k < static_cast<std::size_t>(entries); ++k) {
        for (const int channel : {ham::redOf(colours[k]), ham::greenOf(colours[k]), ham::blueOf(colours[k])}) {
            cmap.push_back(static_cast<std::uint8_t>(channel));
        }
    }
    return cmap;
}

namespace {

const std::vector<ham::ColourValue> kQuadrantColours = {ham::colourValue(255, 0, 0), ham::colourValue(0, 255, 0),
                                                        ham::colourValue(0, 0, 255), ham::colourValue(255, 255, 255)};

std::vector<ham::CodeByte> quadrantCodes(ham::FrameSize size) {
    std::vector<ham::CodeByte> codes;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            codes.push_back(static_cast<ham::CodeByte>((x >= size.width / 2 ? 1 : 0) + (y >= size.height / 2 ? 2 : 0)));
        }
    }
    return codes;
}

}  // namespace

std::vector<std::uint8_t> quadrantsIlbm(ham::FrameSize size) {
    return handMadeIlbm({{"BMHD", bmhdOf(size, 2)},
                         {"CMAP", cmapOf(kQuadrantColours, 4)},
                         {"BODY", bodyOf(quadrantCodes(size), size, 2)}});
}

std::vector<std::uint8_t> quadrantsPbm(ham::FrameSize size) {
    const std::vector<ham::CodeByte> codes = quadrantCodes(size);
    std::vector<std::uint8_t> rows;
    for (std::size_t y = 0; y < static_cast<std::size_t>(size.height); ++y) {
        const auto row = codes.begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(size.width));
        rows.insert(rows.end(), row, row + size.width);
        if (size.width % 2 != 0) {
            rows.push_back(0);  // rows are padded to an even length
        }
    }
    return handMadeIff("PBM ", {{"BMHD", bmhdOf(size, 8)}, {"CMAP", cmapOf(kQuadrantColours, 4)}, {"BODY", rows}});
}

std::vector<std::uint8_t> quadrantsHamFile() {
    ham::Palette palette{};
    std::copy(kQuadrantColours.begin(), kQuadrantColours.end(), palette.begin());
    const ham::HeaderBytes header = ham::headerBytes(palette);
    std::vector<std::uint8_t> file(header.begin(), header.end());
    const std::vector<ham::CodeByte> codes = quadrantCodes({});
    for (std::size_t y = 0; y < static_cast<std::size_t>(ham::kFrameHeight); ++y) {
        const ham::RowBytes row =
            ham::storedRow(std::span<const ham::CodeByte, ham::kFrameWidth>(&codes[y * ham::kFrameWidth], ham::kFrameWidth));
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

std::vector<ham::Palette> changingPalettes(std::uint32_t seed, int lines, int registers, int step, int changes) {
    std::mt19937 random(seed);
    const auto level = [&] { return static_cast<int>(random() % 256) / step * step; };
    const auto colour = [&] { return ham::colourValue(level(), level(), level()); };
    std::vector<ham::Palette> palettes(static_cast<std::size_t>(lines), ham::Palette{});
    for (int k = 0; k < registers; ++k) {
        palettes[0][static_cast<std::size_t>(k)] = colour();
    }
    for (std::size_t y = 1; y < palettes.size(); ++y) {
        palettes[y] = palettes[y - 1];
        for (auto c = random() % static_cast<unsigned>(changes + 1); c > 0; --c) {
            palettes[y][random() % static_cast<unsigned>(registers)] = colour();
        }
    }
    return palettes;
}

std::vector<ham::CodeByte> noiseCodes(std::uint32_t seed, ham::FrameSize size, int planes) {
    std::mt19937 random(seed);
    std::vector<ham::CodeByte> codes(size.pixels());
    for (ham::CodeByte& code : codes) {
        code = static_cast<ham::CodeByte>(random() & ((1u << planes) - 1));
    }
    return codes;
}

std::vector<std::uint8_t> withChunkBeforeBody(std::span<const std::uint8_t> file, const std::string& id,
                                              std::span<const std::uint8_t> data) {
    std::vector<IlbmChunk> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::size_t length = 0;
        for (int b = 0; b < 4; ++b) {
            length = length << 8 | file[at + 4 + static_cast<std::size_t>(b)];
        }
        std::string chunkId(file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        if (chunkId == "BODY") {
            chunks.emplace_back(id, std::vector<std::uint8_t>(data.begin(), data.end()));
        }
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        chunks.emplace_back(std::move(chunkId),
                            std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length)));
        at += 8 + length + length % 2;
    }
    return handMadeIlbm(chunks);
}

std::vector<std::uint8_t> huffmanPackedPchg(std::span<const std::uint8_t> pchg) {
    constexpr std::size_t kHeader = 20;
    const auto data = pchg.subspan(kHeader);

    // The tree, by Huffman's rule: the two least frequent joined first, ties to the older.
    struct Node {
        int zero = -1, one = -1, byte = -1;
    };
    std::vector<Node> nodes;
    std::array<std::size_t, 256> counts{};
    for (const std::uint8_t byte : data) {
        ++counts[byte];
    }
    using Weighted = std::pair<std::size_t, int>;
    std::priority_queue<Weighted, std::vector<Weighted>, std::greater<>> queue;
    for (int byte = 0; byte < 256; ++byte) {
        // A tree needs two leaves: a byte never used stands beside a single one.
        if (counts[static_cast<std::size_t>(byte)] > 0 || (nodes.size() < 2 && byte >= 254)) {
            nodes.push_back({-1, -1, byte});
            queue.emplace(counts[static_cast<std::size_t>(byte)], static_cast<int>(nodes.size()) - 1);
        }
    }
    while (queue.size() > 1) {
        const auto [zeroCount, zero] = queue.top();
        queue.pop();
        const auto [oneCount, one] = queue.top();
        queue.pop();
        nodes.push_back({zero, one, -1});
        queue.emplace(zeroCount + oneCount, static_cast<int>(nodes.size()) - 1);
    }
    const int root = queue.top().second;

    // Each node's word last, its 0 side just before it, its 1 side (if a node) before that.
    std::vector<std::uint16_t> tree;
    const std::function<void(int)> place = [&](int node) {
        const Node& n = nodes[static_cast<std::size_t>(node)];
        std::size_t oneAt = 0;
        if (nodes[static_cast<std::size_t>(n.one)].byte < 0) {
            place(n.one);
            oneAt = tree.size() - 1;
        }
        if (const int byte = nodes[static_cast<std::size_t>(n.zero)].byte; byte >= 0) {
            tree.push_back(static_cast<std::uint16_t>(0x100 | byte));
        } else {
            place(n.zero);
        }
        const int oneByte = nodes[static_cast<std::size_t>(n.one)].byte;
        const auto back = static_cast<int>(2 * (tree.size() - oneAt));
        tree.push_back(static_cast<std::uint16_t>(oneByte >= 0 ? oneByte : -back));
    };
    place(root);

    std::array<std::vector<bool>, 256> codes;
    const std::function<void(int, std::vector<bool>&)> name = [&](int node, std::vector<bool>& code) {
        const Node& n = nodes[static_cast<std::size_t>(node)];
        if (n.byte >= 0) {
            codes[static_cast<std::size_t>(n.byte)] = code;
            return;
        }
        for (const bool bit : {false, true}) {
            code.push_back(bit);
            name(bit ? n.one : n.zero, code);
            code.pop_back();
        }
    };
    std::vector<bool> code;
    name(root, code);

    std::vector<std::uint8_t> packed(pchg.begin(), pchg.begin() + kHeader);
    packed[0] = 0;
    packed[1] = 1;  // Huffman
    putBig(packed, static_cast<std::uint32_t>(2 * tree.size()), 4);
    putBig(packed, static_cast<std::uint32_t>(data.size()), 4);
    for (const std::uint16_t word : tree) {
        putBig(packed, word, 2);
    }
    std::vector<bool> bits;
    for (const std::uint8_t byte : data) {
        bits.insert(bits.end(), codes[byte].begin(), codes[byte].end());
    }
    bits.resize((bits.size() + 31) / 32 * 32, false);
    for (std::size_t b = 0; b < bits.size(); b += 8) {
        std::uint8_t byte = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            byte = static_cast<std::uint8_t>(byte << 1 | (bits[b + i] ? 1 : 0));
        }
        packed.push_back(byte);
    }
    return packed;
}

}  // namespace hamconv::test
