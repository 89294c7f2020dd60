#include "conversion/encoding/palette_fitting.h"

#include "conversion/encoding/search_support.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace ham {
namespace {

using detail::forEachIndex;
using detail::Rgb;
using detail::rgbOf;
using detail::squared;
using detail::squaredDistance;
using detail::threadCount;

// k-means over the frame's colours, gathered in cells of 4 x 4 x 4 levels. A
// modify changes one channel, so where two or more change at once from the
// pixel before, the palette is needed most: each pixel weighs more the more
// its two smallest channel changes add up to.
constexpr int kCellBits = 6;
constexpr int kCellShift = 8 - kCellBits;

// How much a pixel needs the palette: 1, and more the more its two smallest
// channel changes from the pixel before add up to.
std::int64_t paletteNeed(const Rgb& previous, const Rgb& p) {
    std::array<int, 3> change;
    for (std::size_t c = 0; c < 3; ++c) {
        change[c] = squared(p.c[c] - previous.c[c]);
    }
    const int twoSmallest = change[0] + change[1] + change[2] - std::max({change[0], change[1], change[2]});
    return 1 + static_cast<std::int64_t>(2 * std::sqrt(twoSmallest));
}

using Cell = ColourTally::Cell;

Rgb meanOf(const Cell& cell) {
    Rgb m;
    for (std::size_t c = 0; c < 3; ++c) {
        m.c[c] = static_cast<int>((cell.sum[c] + cell.weight / 2) / cell.weight);
    }
    return m;
}

void addTo(Cell& cell, const Cell& more) {
    cell.weight += more.weight;
    for (std::size_t c = 0; c < 3; ++c) {
        cell.sum[c] += more.sum[c];
    }
}

// The choices as the model's palette holds them, each once, less the held
// entries' colours: entries the same would be wasted.
std::vector<Rgb> choicesFor(const DecodingModel& model, const HeldEntries& held) {
    const auto snapped = [&](ColourValue c) { return model.paletteColour(redOf(c), greenOf(c), blueOf(c)); };
    std::vector<ColourValue> set, heldColours;
    std::transform(held.choices.begin(), held.choices.end(), std::back_inserter(set), snapped);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    for (int k = 0; k < model.paletteSize; ++k) {
        if (held.holds(k)) {
            heldColours.push_back(snapped(held.colours[static_cast<std::size_t>(k)]));
        }
    }
    std::vector<Rgb> choices;
    for (const ColourValue c : set) {
        if (std::find(heldColours.begin(), heldColours.end(), c) == heldColours.end()) {
            choices.push_back(rgbOf(c));
        }
    }
    return choices;
}

// Each of centres[first...] moved to the choice nearest it, the heaviest
// first (weights beside them), none taken twice while any is left unused.
void takeChoices(std::vector<Rgb>& centres, std::size_t first, const std::vector<std::int64_t>& weights,
                 const std::vector<Rgb>& choices) {
    if (choices.empty()) {
        return;
    }
    std::vector<std::size_t> order;
    for (std::size_t k = first; k < centres.size(); ++k) {
        order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    std::vector<bool> used(choices.size(), false);
    std::size_t unused = choices.size();
    for (const std::size_t k : order) {
        std::size_t best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::size_t j = 0; j < choices.size(); ++j) {
            if (const int d = squaredDistance(centres[k], choices[j]); d < bestDistance && (!used[j] || unused == 0)) {
                best = j;
                bestDistance = d;
            }
        }
        centres[k] = choices[best];
        unused -= used[best] ? 0 : 1;
        used[best] = true;
    }
}

}  // namespace

Palette chosenFrom(const Palette& palette, const DecodingModel& model, const HeldEntries& held) {
    if (held.choices.empty()) {
        return palette;
    }
    std::vector<Rgb> centres;
    std::vector<int> entryOf;
    for (int k = 0; k < model.paletteSize; ++k) {
        if (!held.holds(k)) {
            centres.push_back(rgbOf(palette[static_cast<std::size_t>(k)]));
            entryOf.push_back(k);
        }
    }
    takeChoices(centres, 0, std::vector<std::int64_t>(centres.size(), 1), choicesFor(model, held));
    Palette chosen = palette;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        chosen[static_cast<std::size_t>(entryOf[i])] = colourValue(centres[i].c[0], centres[i].c[1], centres[i].c[2]);
    }
    return chosen;
}

bool HeldEntries::holdsAll(const DecodingModel& model) const {
    const std::uint64_t all = model.paletteSize >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << model.paletteSize) - 1;
    return (mask & all) == all;
}

HeldEntries HeldEntries::snappedTo(const DecodingModel& model) const {
    HeldEntries snapped = *this;
    for (int k = 0; k < kPaletteSize; ++k) {
        if (holds(k)) {
            const ColourValue c = colours[static_cast<std::size_t>(k)];
            snapped.colours[static_cast<std::size_t>(k)] = model.paletteColour(redOf(c), greenOf(c), blueOf(c));
        }
    }
    for (ColourValue& c : snapped.choices) {
        c = model.paletteColour(redOf(c), greenOf(c), blueOf(c));
    }
    return snapped;
}

Palette HeldEntries::over(Palette palette) const {
    for (int k = 0; k < kPaletteSize; ++k) {
        if (holds(k)) {
            palette[static_cast<std::size_t>(k)] = colours[static_cast<std::size_t>(k)];
        }
    }
    return palette;
}

void ColourTally::add(const Frame& frame, const std::stop_token& stop) {
    // Each cell's place in `met` plus one, 0 for a cell not met yet: a small
    // table, where one of every cell would cost more in fresh pages than a
    // small frame's whole search.
    std::vector<std::uint32_t> place(std::size_t{1} << (3 * kCellBits), 0);
    std::vector<std::pair<std::uint32_t, Cell>> met;  // (index, cell), in the order first met
    Rgb previous{{0, 0, 0}};
    const auto pixels = frame.pixels();
    const auto width = static_cast<std::size_t>(frame.width());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i % width == 0 && stop.stop_requested()) {
            break;
        }
        const Rgb p = rgbOf(pixels[i]);
        const std::int64_t weight = paletteNeed(previous, p);
        previous = p;
        const auto index = static_cast<std::uint32_t>((p.c[0] >> kCellShift) | (p.c[1] >> kCellShift) << kCellBits |
                                                      (p.c[2] >> kCellShift) << (2 * kCellBits));
        if (place[index] == 0) {
            met.emplace_back(index, Cell{});
            place[index] = static_cast<std::uint32_t>(met.size());
        }
        Cell& cell = met[place[index] - 1].second;
        cell.weight += weight;
        for (int c = 0; c < 3; ++c) {
            cell.sum[static_cast<std::size_t>(c)] += weight * p.c[c];
        }
    }
    std::sort(met.begin(), met.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ColourTally frameTally(frames_);
    frameTally.indices_.reserve(met.size());
    frameTally.cells_.reserve(met.size());
    for (const auto& [index, cell] : met) {
        frameTally.indices_.push_back(index);
        frameTally.cells_.push_back(cell);
    }
    if (empty()) {
        *this = std::move(frameTally);
    } else {
        add(frameTally);
    }
}

void ColourTally::add(const ColourTally& other) {
    // Both in ascending order of cell: merged so. Sums are the same in any
    // order, and so is the heavier of two cells (the one of larger sums on a tie).
    ColourTally merged(frames_);
    const auto combine = [this](Cell& cell, const Cell& more) {
        if (frames_ == Frames::Summed) {
            addTo(cell, more);
        } else if (std::pair(more.weight, more.sum) > std::pair(cell.weight, cell.sum)) {
            cell = more;
        }
    };
    std::size_t a = 0, b = 0;
    while (a < indices_.size() || b < other.indices_.size()) {
        const bool fromThis = b == other.indices_.size() || (a < indices_.size() && indices_[a] <= other.indices_[b]);
        const std::uint32_t index = fromThis ? indices_[a] : other.indices_[b];
        Cell cell = fromThis ? cells_[a++] : other.cells_[b++];
        if (fromThis && b < other.indices_.size() && other.indices_[b] == index) {
            combine(cell, other.cells_[b++]);
        }
        merged.indices_.push_back(index);
        merged.cells_.push_back(cell);
    }
    *this = std::move(merged);
}

Palette ColourTally::palette(const DecodingModel& model, const HeldEntries& held, int threads,
                             const std::stop_token& stop, int iterations) const {
    if (held.holdsAll(model)) {
        return held.snappedTo(model).colours;
    }
    const std::vector<Cell>& cells = cells_;
    if (cells.empty()) {
        return held.snappedTo(model).over(Palette{});  // stopped before a single row
    }
    std::vector<Rgb> points(cells.size());
    std::transform(cells.begin(), cells.end(), points.begin(), meanOf);

    // Held entries first, fixed; the entries each centre after them goes to.
    const HeldEntries fixed = held.snappedTo(model);
    std::vector<Rgb> centres;
    std::vector<int> entryOf;
    for (int k = 0; k < model.paletteSize; ++k) {
        if (fixed.holds(k)) {
            centres.push_back(rgbOf(fixed.colours[static_cast<std::size_t>(k)]));
            entryOf.push_back(k);
        }
    }
    const std::size_t heldCount = centres.size();
    for (int k = 0; k < model.paletteSize; ++k) {
        if (!fixed.holds(k)) {
            entryOf.push_back(k);
        }
    }

    // Seeds: each next one where the most pixels lie furthest from every seed
    // so far; the first where the most pixels are, unless entries are held.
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
    if (heldCount == 0) {
        centres.push_back(points[static_cast<std::size_t>(
            std::max_element(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.weight < b.weight; }) -
            cells.begin())]);
    } else {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            assign(i);
        }
        centres.push_back(points[furthest()]);
    }
    while (centres.size() < static_cast<std::size_t>(model.paletteSize) && !stop.stop_requested()) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::int64_t d = cells[i].weight * squaredDistance(points[i], centres.back());
            weighted[i] = std::min(weighted[i], d);
        }
        centres.push_back(points[furthest()]);
    }

    // Lloyd's iterations, each cell weighted by its pixels; held centres stay.
    const int parts = std::max(1, threadCount(threads));
    std::vector<Cell> clusters;
    for (int iteration = 0; iteration < iterations && !stop.stop_requested(); ++iteration) {
        forEachIndex(parts, parts, [&](int part) {
            for (std::size_t i = static_cast<std::size_t>(part); i < cells.size() && !stop.stop_requested();
                 i += static_cast<std::size_t>(parts)) {
                assign(i);
            }
        });
        clusters.assign(centres.size(), Cell{});
        for (std::size_t i = 0; i < cells.size(); ++i) {
            addTo(clusters[static_cast<std::size_t>(owner[i])], cells[i]);
        }
        for (std::size_t k = heldCount; k < centres.size(); ++k) {
            if (clusters[k].weight > 0) {
                centres[k] = meanOf(clusters[k]);
            }
        }
    }

    // From a set: each fitted entry takes the choice nearest it, the entries of
    // the most pixels first. (Lloyd's iterations over the set's colours after
    // it lessened the error by 0 to 3 % and left what the eye sees as it was.)
    if (const std::vector<Rgb> choices = choicesFor(model, fixed); !choices.empty()) {
        std::vector<std::int64_t> weights(centres.size(), 0);
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            weights[k] = clusters[k].weight;
        }
        takeChoices(centres, heldCount, weights, choices);
    }

    Palette palette{};
    for (std::size_t k = 0; k < centres.size(); ++k) {
        palette[static_cast<std::size_t>(entryOf[k])] = model.paletteColour(centres[k].c[0], centres[k].c[1], centres[k].c[2]);
    }
    return fixed.over(palette);
}

Palette clusterPalette(const Frame& frame, const DecodingModel& model, int threads, const std::stop_token& stop,
                       const HeldEntries& held) {
    if (held.holdsAll(model)) {
        return held.snappedTo(model).colours;
    }
    ColourTally tally;
    tally.add(frame, stop);
    return tally.palette(model, held, threads, stop);
}

std::vector<Palette> linePalettes(const Frame& frame, const DecodingModel& model, const Palette& first,
                                  int changesPerLine, const std::stop_token& stop, const HeldEntries& held) {
    const auto entries = static_cast<std::size_t>(model.paletteSize);
    const auto changes = static_cast<std::size_t>(std::clamp(changesPerLine, 0, model.paletteSize));
    std::vector<Palette> palettes(static_cast<std::size_t>(frame.height()), first);
    struct Point {
        Rgb colour;
        std::int64_t weight;
    };
    std::vector<Point> points;
    std::vector<std::pair<std::int64_t, std::size_t>> furthest;
    // With a set to choose from, a line's entries change only to its colours.
    const std::vector<Rgb> choices = choicesFor(model, held);
    const auto entryColour = [&](const Rgb& c) {
        Rgb colour = rgbOf(model.paletteColour(c.c[0], c.c[1], c.c[2]));
        if (!choices.empty()) {
            colour = *std::min_element(choices.begin(), choices.end(), [&](const Rgb& a, const Rgb& b) {
                return squaredDistance(a, colour) < squaredDistance(b, colour);
            });
        }
        return colour;
    };
    for (std::size_t y = 1; y < palettes.size() && changes > 0 && !stop.stop_requested(); ++y) {
        Palette& palette = palettes[y];
        palette = palettes[y - 1];
        // The line's pixels and the next's, weighed by their need of the
        // palette: what the line's changes are for, and what they leave below.
        points.clear();
        for (std::size_t row = y; row < std::min(y + 2, palettes.size()); ++row) {
            Rgb previous{{0, 0, 0}};
            for (const ColourValue v : frame.row(static_cast<int>(row))) {
                const Rgb p = rgbOf(v);
                points.push_back({p, paletteNeed(previous, p)});
                previous = p;
            }
        }
        // The line's own palette: a few of Lloyd's steps from the palette it has.
        std::vector<Rgb> wanted(entries);
        for (std::size_t k = 0; k < entries; ++k) {
            wanted[k] = rgbOf(palette[k]);
        }
        std::vector<std::size_t> owner(points.size());
        for (int step = 0; step < 3; ++step) {
            std::vector<Cell> clusters(entries);
            for (std::size_t i = 0; i < points.size(); ++i) {
                int best = std::numeric_limits<int>::max();
                for (std::size_t k = 0; k < entries; ++k) {
                    if (const int d = squaredDistance(points[i].colour, wanted[k]); d < best) {
                        best = d;
                        owner[i] = k;
                    }
                }
                Cell& cluster = clusters[owner[i]];
                cluster.weight += points[i].weight;
                for (std::size_t c = 0; c < 3; ++c) {
                    cluster.sum[c] += points[i].weight * points[i].colour.c[c];
                }
            }
            // Entries no pixel is nearest to go where the pixels are furthest from any.
            const auto idle = static_cast<std::size_t>(
                std::count_if(clusters.begin(), clusters.end(), [](const Cell& c) { return c.weight == 0; }));
            furthest.clear();
            for (std::size_t i = 0; idle > 0 && i < points.size(); ++i) {
                furthest.emplace_back(points[i].weight * squaredDistance(points[i].colour, wanted[owner[i]]), i);
            }
            const auto farthestEnd = furthest.begin() + static_cast<std::ptrdiff_t>(std::min(idle, furthest.size()));
            std::partial_sort(furthest.begin(), farthestEnd, furthest.end(), std::greater<>());
            auto next = furthest.begin();
            for (std::size_t k = 0; k < entries; ++k) {
                if (held.holds(static_cast<int>(k))) {
                    continue;
                }
                if (clusters[k].weight > 0) {
                    wanted[k] = entryColour(meanOf(clusters[k]));
                } else if (next != farthestEnd && next->first > 0) {
                    wanted[k] = entryColour(points[next->second].colour);
                    ++next;
                }
            }
        }
        // What changing each entry alone to its wanted colour saves over the
        // points, each at its nearest entry; the entries that save most change.
        std::vector<std::int64_t> nearest(points.size()), secondNearest(points.size());
        std::vector<std::size_t> nearestEntry(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::int64_t one = std::numeric_limits<std::int64_t>::max(), two = one;
            for (std::size_t k = 0; k < entries; ++k) {
                const std::int64_t d = squaredDistance(points[i].colour, rgbOf(palette[k]));
                if (d < one) {
                    two = one;
                    one = d;
                    nearestEntry[i] = k;
                } else if (d < two) {
                    two = d;
                }
            }
            nearest[i] = one;
            secondNearest[i] = two;
        }
        std::vector<std::pair<std::int64_t, std::size_t>> savings;
        for (std::size_t k = 0; k < entries; ++k) {
            if (wanted[k] == rgbOf(palette[k])) {
                continue;
            }
            std::int64_t saved = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const std::int64_t without = nearestEntry[i] == k ? secondNearest[i] : nearest[i];
                saved += points[i].weight * (nearest[i] - std::min(without, std::int64_t{squaredDistance(points[i].colour, wanted[k])}));
            }
            if (saved > 0) {
                savings.emplace_back(saved, k);
            }
        }
        std::sort(savings.begin(), savings.end(), std::greater<>());
        for (std::size_t n = 0; n < std::min(changes, savings.size()); ++n) {
            const Rgb& w = wanted[savings[n].second];
            palette[savings[n].second] = colourValue(w.c[0], w.c[1], w.c[2]);
        }
    }
    return palettes;
}

}  // namespace ham
