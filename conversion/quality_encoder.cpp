#include "conversion/quality_encoder.h"

#include "conversion/ham_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace ham {
namespace {

// Rows per band. A band's first pixel takes a palette code, which costs a
// little error, so bands are few; their number does not depend on the thread
// count, which keeps the bytes the same however many threads encode them.
constexpr int kBandRows = 70;
constexpr int kBands = kFrameHeight / kBandRows;
static_assert(kFrameHeight % kBandRows == 0);

constexpr int kHighestModifyValue = 63 * 4;

int threadCount(int requested) {
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(i) for i in [0, count) on up to `threads` threads, each taking the next i in turn.
template <typename Work>
void forEachIndex(int count, int threads, const Work& work) {
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::jthread> helpers;
    for (int t = 1; t < std::min(threads, count); ++t) {
        helpers.emplace_back(worker);
    }
    worker();
}

struct Rgb {
    int c[3];
};
Rgb rgbOf(ColourValue v) { return {{redOf(v), greenOf(v), blueOf(v)}}; }

int squared(int d) { return d * d; }
int squaredDistance(const Rgb& a, const Rgb& b) {
    return squared(a.c[0] - b.c[0]) + squared(a.c[1] - b.c[1]) + squared(a.c[2] - b.c[2]);
}

ColourValue withChannel(ColourValue colour, int channel, int value) {
    const int shift = 8 * channel;
    return (colour & ~(0xFFu << shift)) | static_cast<ColourValue>(value) << shift;
}

CodeByte modifyCode(int channel, int value) {
    constexpr CodeByte kinds[3] = {kModifyRed, kModifyGreen, kModifyBlue};
    return static_cast<CodeByte>(kinds[channel] + value / 4);
}

// A held colour reached after some pixel, with what it cost to get there.
struct State {
    std::int64_t cost;
    ColourValue colour;
    CodeByte code;         // the code given at this pixel
    CodeByte keep;         // a code that shows the same colour again: every colour has one
    std::uint8_t parent;   // the state before this pixel
};

// The cheapest states with distinct colours, cheapest first: a candidate with
// the colour of a cheaper one adds nothing, since both go on alike. Costs and
// colours lie in arrays of their own, as they are what every offer scans.
class Beam {
public:
    static constexpr int kMaxWidth = 64;

    explicit Beam(int width) : width_(width) {}

    void clear() {
        size_ = 0;
        ceiling_ = kNoCeiling;
    }
    int size() const { return size_; }
    // What a candidate must cost less than to be kept.
    std::int64_t ceiling() const { return ceiling_; }
    State operator[](int i) const {
        const auto at = static_cast<std::size_t>(i);
        return {costs_[at], colours_[at], rest_[at].code, rest_[at].keep, rest_[at].parent};
    }
    std::int64_t cost(int i) const { return costs_[static_cast<std::size_t>(i)]; }

    void offer(const State& candidate) {
        if (candidate.cost >= ceiling_) {
            return;
        }
        int i = 0;
        while (i < size_ && colours_[static_cast<std::size_t>(i)] != candidate.colour) {
            ++i;
        }
        if (i < size_) {
            if (costs_[static_cast<std::size_t>(i)] <= candidate.cost) {
                return;
            }
        } else {
            i = size_ == width_ ? size_ - 1 : size_++;
        }
        // Slot i is free now: move the dearer states between down to keep the order.
        while (i > 0 && costs_[static_cast<std::size_t>(i - 1)] > candidate.cost) {
            const auto at = static_cast<std::size_t>(i);
            costs_[at] = costs_[at - 1];
            colours_[at] = colours_[at - 1];
            rest_[at] = rest_[at - 1];
            --i;
        }
        const auto at = static_cast<std::size_t>(i);
        costs_[at] = candidate.cost;
        colours_[at] = candidate.colour;
        rest_[at] = {candidate.code, candidate.keep, candidate.parent};
        if (size_ == width_) {
            ceiling_ = costs_[static_cast<std::size_t>(width_ - 1)];
        }
    }

private:
    static constexpr std::int64_t kNoCeiling = std::numeric_limits<std::int64_t>::max();
    struct Codes {
        CodeByte code, keep;
        std::uint8_t parent;
    };
    int width_;
    int size_ = 0;
    std::int64_t ceiling_ = kNoCeiling;  // the cost a candidate must beat: the dearest kept once the beam is full
    std::array<std::int64_t, kMaxWidth> costs_;
    std::array<ColourValue, kMaxWidth> colours_;
    std::array<Codes, kMaxWidth> rest_;
};

// The palette's channels side by side, so the distances to all entries are computed together.
struct PaletteChannels {
    explicit PaletteChannels(const Palette& palette) {
        for (std::size_t k = 0; k < kPaletteSize; ++k) {
            red[k] = redOf(palette[k]);
            green[k] = greenOf(palette[k]);
            blue[k] = blueOf(palette[k]);
        }
    }
    std::array<int, kPaletteSize> red, green, blue;
};

// The `count` palette entries nearest the target as (distance, index), nearest first, lowest index on a tie.
int nearestEntries(const Rgb& target, const PaletteChannels& entries, int count,
                   std::array<std::pair<int, int>, kPaletteSize>& nearest) {
    std::array<int, kPaletteSize> distance;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        distance[k] = squared(target.c[0] - entries.red[k]) + squared(target.c[1] - entries.green[k]) +
                      squared(target.c[2] - entries.blue[k]);
    }
    int found = 0;
    for (int k = 0; k < kPaletteSize; ++k) {
        const int d = distance[static_cast<std::size_t>(k)];
        if (found == count && d >= nearest[static_cast<std::size_t>(found - 1)].first) {
            continue;
        }
        int i = found == count ? found - 1 : found++;
        while (i > 0 && nearest[static_cast<std::size_t>(i - 1)].first > d) {
            nearest[static_cast<std::size_t>(i)] = nearest[static_cast<std::size_t>(i - 1)];
            --i;
        }
        nearest[static_cast<std::size_t>(i)] = {d, k};
    }
    return found;
}

// Beam search over one band of pixels [first, end) in scan order. The first
// band starts from black, as the decoder does; every other starts with a
// palette code. Writes the codes of the cheapest path and returns its error.
std::int64_t encodeBand(std::span<const ColourValue> pixels, std::size_t first, std::size_t end,
                        const Palette& palette, const SearchSettings& settings, std::span<CodeByte> codes) {
    const int width = std::clamp(settings.beamWidth, 1, Beam::kMaxWidth);
    const int candidates = std::clamp(settings.paletteCandidates, 1, kPaletteSize);
    const PaletteChannels entries(palette);

    std::vector<std::uint8_t> parents((end - first) * static_cast<std::size_t>(width));
    std::vector<CodeByte> chosen(parents.size());
    Beam beams[2]{Beam(width), Beam(width)};
    Beam* beam = &beams[0];
    Beam* next = &beams[1];
    if (first == 0) {
        beam->offer({0, colourValue(0, 0, 0), 0, kModifyRed, 0});  // black: a red modify to 0 keeps it
    }
    std::array<std::pair<int, int>, kPaletteSize> nearest;

    for (std::size_t p = first; p < end; ++p) {
        const Rgb target = rgbOf(pixels[p]);
        // The modifies worth trying: for each channel the values just below and above the target.
        struct Modify {
            int channel, value, error;
            CodeByte code;
        };
        std::array<Modify, 6> modifies;
        int modifyCount = 0;
        auto addModify = [&](int c, int value) {
            modifies[static_cast<std::size_t>(modifyCount++)] = {c, value, squared(value - target.c[c]), modifyCode(c, value)};
        };
        for (int c = 0; c < 3; ++c) {
            const int lower = std::min(target.c[c], kHighestModifyValue) & ~3;
            addModify(c, lower);
            if (target.c[c] > lower && lower < kHighestModifyValue) {
                addModify(c, lower + 4);
            }
        }

        next->clear();
        // A palette code's colour does not depend on what was held: only the
        // cheapest state leads to it. Offered first, as they often set the ceiling.
        const std::int64_t cheapest = beam->size() > 0 ? beam->cost(0) : 0;
        const int count = nearestEntries(target, entries, candidates, nearest);
        for (int i = 0; i < count; ++i) {
            const auto [error, k] = nearest[static_cast<std::size_t>(i)];
            const auto code = static_cast<CodeByte>(k);
            next->offer({cheapest + error, palette[static_cast<std::size_t>(k)], code, code, 0});
        }
        for (int s = 0; s < beam->size() && beam->cost(s) < next->ceiling(); ++s) {  // no code lowers a cost
            const State state = (*beam)[s];
            const Rgb held = rgbOf(state.colour);
            const int error = squaredDistance(held, target);
            const auto parent = static_cast<std::uint8_t>(s);
            next->offer({state.cost + error, state.colour, state.keep, state.keep, parent});
            // A modify to the value already held is the keep again, at the same cost: the beam drops it.
            const std::array<int, 3> others{  // the error of the two channels a modify keeps
                error - squared(held.c[0] - target.c[0]), error - squared(held.c[1] - target.c[1]),
                error - squared(held.c[2] - target.c[2])};
            for (int m = 0; m < modifyCount; ++m) {
                const Modify& modify = modifies[static_cast<std::size_t>(m)];
                const std::int64_t cost = state.cost + others[static_cast<std::size_t>(modify.channel)] + modify.error;
                if (cost < next->ceiling()) {
                    next->offer({cost, withChannel(state.colour, modify.channel, modify.value), modify.code,
                                 modify.code, parent});
                }
            }
        }

        const std::size_t row = (p - first) * static_cast<std::size_t>(width);
        for (int s = 0; s < next->size(); ++s) {
            parents[row + static_cast<std::size_t>(s)] = (*next)[s].parent;
            chosen[row + static_cast<std::size_t>(s)] = (*next)[s].code;
        }
        std::swap(beam, next);  // the pointers only
    }

    int s = 0;  // the cheapest final state, traced back
    for (std::size_t p = end; p-- > first;) {
        const std::size_t at = (p - first) * static_cast<std::size_t>(width) + static_cast<std::size_t>(s);
        codes[p] = chosen[at];
        s = parents[at];
    }
    return beam->cost(0);
}

// Every pixel's colour in scan order, as a span.
std::span<const ColourValue> pixelsOf(const Frame& frame) {
    return {frame.row(0).data(), static_cast<std::size_t>(kFramePixels)};
}

// k-means over the frame's colours, gathered in cells of 4 x 4 x 4 levels. A
// modify changes one channel, so where two or more change at once from the
// pixel before, the palette is needed most: each pixel weighs more the more
// its two smallest channel changes add up to.
constexpr int kCellBits = 6;
constexpr int kCellShift = 8 - kCellBits;

struct Cell {
    std::int64_t weight = 0;
    std::array<std::int64_t, 3> sum{};  // of channel values times weights
    Rgb mean() const {
        Rgb m;
        for (int c = 0; c < 3; ++c) {
            m.c[c] = static_cast<int>((sum[static_cast<std::size_t>(c)] + weight / 2) / weight);
        }
        return m;
    }
};

std::vector<Cell> colourCells(const Frame& frame) {
    std::vector<Cell> cells(std::size_t{1} << (3 * kCellBits));
    Rgb previous{{0, 0, 0}};
    for (const ColourValue v : pixelsOf(frame)) {
        const Rgb p = rgbOf(v);
        std::array<int, 3> change;
        for (std::size_t c = 0; c < 3; ++c) {
            change[c] = squared(p.c[c] - previous.c[c]);
        }
        const int twoSmallest = change[0] + change[1] + change[2] - std::max({change[0], change[1], change[2]});
        const auto weight = 1 + static_cast<std::int64_t>(2 * std::sqrt(twoSmallest));
        previous = p;
        Cell& cell = cells[static_cast<std::size_t>((p.c[0] >> kCellShift) | (p.c[1] >> kCellShift) << kCellBits |
                                                    (p.c[2] >> kCellShift) << (2 * kCellBits))];
        cell.weight += weight;
        for (int c = 0; c < 3; ++c) {
            cell.sum[static_cast<std::size_t>(c)] += weight * p.c[c];
        }
    }
    std::erase_if(cells, [](const Cell& cell) { return cell.weight == 0; });
    return cells;
}

}  // namespace

// Chosen on photos for the time each may take on two cores. Beyond a beam of
// about 16 and a few refits the error hardly falls any more. A refit costs as
// much as an encoding and gains less than a wider beam for the same time:
// worth it only for Best.
SearchSettings settingsFor(Encoder encoder) {
    return encoder == Encoder::Best ? SearchSettings{16, 3, 3} : SearchSettings{8, 2, 0};
}

std::optional<Encoder> encoderNamed(std::string_view name) {
    for (const auto& [known, encoder] : kEncoderNames) {
        if (name == known) {
            return encoder;
        }
    }
    return std::nullopt;
}

Palette clusterPalette(const Frame& frame, int threads) {
    const std::vector<Cell> cells = colourCells(frame);
    std::vector<Rgb> points(cells.size());
    std::transform(cells.begin(), cells.end(), points.begin(), [](const Cell& cell) { return cell.mean(); });

    // Seeds: each next one where the most pixels lie furthest from every seed so far.
    std::vector<Rgb> centres;
    std::vector<std::int64_t> weighted(cells.size(), std::numeric_limits<std::int64_t>::max());
    std::vector<int> owner(cells.size(), 0);
    auto assign = [&](std::size_t i) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const std::int64_t d = cells[i].weight * squaredDistance(points[i], centres[k]);
            if (d < best) {
                best = d;
                owner[i] = static_cast<int>(k);
            }
        }
        weighted[i] = best;
    };
    auto furthest = [&] {
        return static_cast<std::size_t>(std::max_element(weighted.begin(), weighted.end()) - weighted.begin());
    };
    centres.push_back(points[static_cast<std::size_t>(
        std::max_element(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.weight < b.weight; }) -
        cells.begin())]);
    while (centres.size() < kPaletteSize) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::int64_t d = cells[i].weight * squaredDistance(points[i], centres.back());
            weighted[i] = std::min(weighted[i], d);
        }
        centres.push_back(points[furthest()]);
    }

    // Lloyd's iterations, each cell weighted by its pixels.
    const int parts = std::max(1, threadCount(threads));
    for (int iteration = 0; iteration < 12; ++iteration) {
        forEachIndex(parts, parts, [&](int part) {
            for (std::size_t i = static_cast<std::size_t>(part); i < cells.size(); i += static_cast<std::size_t>(parts)) {
                assign(i);
            }
        });
        std::vector<Cell> clusters(centres.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            Cell& cluster = clusters[static_cast<std::size_t>(owner[i])];
            cluster.weight += cells[i].weight;
            for (std::size_t c = 0; c < 3; ++c) {
                cluster.sum[c] += cells[i].sum[c];
            }
        }
        for (std::size_t k = 0; k < centres.size(); ++k) {
            if (clusters[k].weight > 0) {
                centres[k] = clusters[k].mean();
            }
        }
    }

    Palette palette{};
    for (std::size_t k = 0; k < centres.size(); ++k) {
        palette[k] = colourValue(centres[k].c[0], centres[k].c[1], centres[k].c[2]);
    }
    return palette;
}

Encoding encodeWithPalette(const Frame& frame, const Palette& palette, const SearchSettings& settings) {
    Encoding encoding{palette, std::vector<CodeByte>(kFramePixels), 0};
    std::array<std::int64_t, kBands> errors{};
    forEachIndex(kBands, threadCount(settings.threads), [&](int band) {
        const auto first = static_cast<std::size_t>(band) * kBandRows * kFrameWidth;
        errors[static_cast<std::size_t>(band)] =
            encodeBand(pixelsOf(frame), first, first + kBandRows * kFrameWidth, palette, settings, encoding.codes);
    });
    for (const std::int64_t error : errors) {
        encoding.squaredError += error;
    }
    return encoding;
}

Palette refitPalette(const Frame& frame, const Encoding& encoding) {
    // For every entry and channel: the source values of the pixels where that channel shows the entry's.
    std::array<std::array<std::int64_t, 3>, kPaletteSize> sums{}, counts{};
    std::array<int, 3> from{-1, -1, -1};  // the entry each held channel came from, -1 for a modify
    const auto pixels = pixelsOf(frame);
    std::vector<std::pair<int, std::size_t>> shownErrors(pixels.size());
    const Frame shown = *decodeHamFile(hamFileOf(encoding));
    const auto shownPixels = pixelsOf(shown);
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        const CodeByte code = encoding.codes[p];
        if (code < kModifyRed) {
            from.fill(code);
        } else {
            from[static_cast<std::size_t>((code >> 6) - 1)] = -1;
        }
        const Rgb source = rgbOf(pixels[p]);
        for (std::size_t c = 0; c < 3; ++c) {
            if (from[c] >= 0) {
                sums[static_cast<std::size_t>(from[c])][c] += source.c[c];
                ++counts[static_cast<std::size_t>(from[c])][c];
            }
        }
        shownErrors[p] = {squaredDistance(source, rgbOf(shownPixels[p])), p};
    }

    Palette palette = encoding.palette;
    std::vector<std::size_t> idle;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        Rgb entry = rgbOf(palette[k]);
        bool used = false;
        for (std::size_t c = 0; c < 3; ++c) {
            if (counts[k][c] > 0) {
                entry.c[c] = static_cast<int>((2 * sums[k][c] + counts[k][c]) / (2 * counts[k][c]));
                used = true;
            }
        }
        palette[k] = colourValue(entry.c[0], entry.c[1], entry.c[2]);
        if (!used) {
            idle.push_back(k);
        }
    }

    // Idle entries go to the worst shown pixels, each unlike those already taken.
    const std::size_t looked = std::min<std::size_t>(shownErrors.size(), 64 * kPaletteSize);
    std::partial_sort(shownErrors.begin(), shownErrors.begin() + static_cast<std::ptrdiff_t>(looked), shownErrors.end(),
                      std::greater<>());
    shownErrors.resize(looked);
    std::vector<Rgb> taken;
    for (auto worst = shownErrors.begin(); !idle.empty() && worst != shownErrors.end() && worst->first > 0; ++worst) {
        const Rgb colour = rgbOf(pixels[worst->second]);
        if (std::none_of(taken.begin(), taken.end(), [&](const Rgb& t) { return squaredDistance(t, colour) < 256; })) {
            taken.push_back(colour);
            palette[idle.back()] = colourValue(colour.c[0], colour.c[1], colour.c[2]);
            idle.pop_back();
        }
    }
    return palette;
}

Encoding encodeForQuality(const Frame& frame, const SearchSettings& settings) {
    Encoding best = encodeWithPalette(frame, clusterPalette(frame, settings.threads), settings);
    for (int refit = 0; refit < settings.refits; ++refit) {
        Encoding next = encodeWithPalette(frame, refitPalette(frame, best), settings);
        if (next.squaredError >= best.squaredError) {
            break;
        }
        best = std::move(next);
    }
    return best;
}

std::vector<std::uint8_t> hamFileOf(const Encoding& encoding) {
    std::vector<std::uint8_t> file;
    file.reserve(kFileSize);
    const HeaderBytes header = headerBytes(encoding.palette);
    file.insert(file.end(), header.begin(), header.end());
    for (std::size_t row = 0; row < kFrameHeight; ++row) {
        const RowBytes stored = storedRow(std::span<const CodeByte, kFrameWidth>(&encoding.codes[row * kFrameWidth], kFrameWidth));
        file.insert(file.end(), stored.begin(), stored.end());
    }
    return file;
}

std::vector<std::uint8_t> encodeHamFile(const Frame& frame, Encoder encoder) {
    if (encoder == Encoder::Standard) {
        return *encodeHamFile(frame);
    }
    return hamFileOf(encodeForQuality(frame, settingsFor(encoder)));
}

std::int64_t squaredErrorBetween(const Frame& a, const Frame& b) {
    std::int64_t sum = 0;
    const auto pa = pixelsOf(a), pb = pixelsOf(b);
    for (std::size_t p = 0; p < pa.size(); ++p) {
        sum += squaredDistance(rgbOf(pa[p]), rgbOf(pb[p]));
    }
    return sum;
}

double psnrOf(std::int64_t squaredError) {
    const double meanSquare = static_cast<double>(squaredError) / (3.0 * kFramePixels);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

}  // namespace ham
