#include "conversion/encoding/palette_fitting.h"

#include "conversion/encoding/search_support.h"

#include <algorithm>
#include <cmath>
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

// The cells that hold any pixel, in the order of their index; once stop is
// requested, those of the rows read so far.
std::vector<Cell> colourCells(const Frame& frame, const std::stop_token& stop) {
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
        std::array<int, 3> change;
        for (std::size_t c = 0; c < 3; ++c) {
            change[c] = squared(p.c[c] - previous.c[c]);
        }
        const int twoSmallest = change[0] + change[1] + change[2] - std::max({change[0], change[1], change[2]});
        const auto weight = 1 + static_cast<std::int64_t>(2 * std::sqrt(twoSmallest));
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
    std::vector<Cell> cells(met.size());
    std::transform(met.begin(), met.end(), cells.begin(), [](const auto& m) { return m.second; });
    return cells;
}

}  // namespace

Palette clusterPalette(const Frame& frame, const DecodingModel& model, int threads, const std::stop_token& stop) {
    const std::vector<Cell> cells = colourCells(frame, stop);
    if (cells.empty()) {
        return Palette{};  // stopped before a single row
    }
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
    while (centres.size() < static_cast<std::size_t>(model.paletteSize) && !stop.stop_requested()) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::int64_t d = cells[i].weight * squaredDistance(points[i], centres.back());
            weighted[i] = std::min(weighted[i], d);
        }
        centres.push_back(points[furthest()]);
    }

    // Lloyd's iterations, each cell weighted by its pixels.
    const int parts = std::max(1, threadCount(threads));
    for (int iteration = 0; iteration < 12 && !stop.stop_requested(); ++iteration) {
        forEachIndex(parts, parts, [&](int part) {
            for (std::size_t i = static_cast<std::size_t>(part); i < cells.size() && !stop.stop_requested();
                 i += static_cast<std::size_t>(parts)) {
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
        palette[k] = model.paletteColour(centres[k].c[0], centres[k].c[1], centres[k].c[2]);
    }
    return palette;
}

}  // namespace ham
