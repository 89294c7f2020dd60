#include "conversion/encoding/beam_search.h"

#include "conversion/encoding/error_diffusion.h"
#include "conversion/encoding/search_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ham {
namespace {

using detail::forEachIndex;
using detail::Rgb;
using detail::rgbOf;
using detail::squaredDistance;
using detail::threadCount;

ColourValue withChannel(ColourValue colour, int channel, int value) {
    const int shift = 8 * channel;
    return (colour & ~(0xFFu << shift)) | static_cast<ColourValue>(value) << shift;
}

// The modify values that show a channel just below and just above the target
// (in levels times scale), from a channel holding held. Returns how many: 1 or 2.
int modifyValuesNear(const DecodingModel& model, int target, int scale, int held, std::array<int, 2>& values) {
    const int highest = model.highestModifyValue();
    const int lower = std::clamp((target / scale - (held & model.keptBits)) / model.modifyStep, 0, highest);
    values[0] = lower;
    values[1] = lower + 1;
    return model.modified(held, lower) * scale < target && lower < highest ? 2 : 1;
}

using Channels = std::array<int, 3>;

// A held colour reached after some pixel, with what it cost to get there and
// the error it hands on to the next pixel.
struct State {
    std::int64_t cost;     // what the beam ranks by
    ColourValue colour;
    CodeByte code;         // the code given at this pixel
    CodeByte keep;         // a code that shows the same colour again: every colour has one
    std::uint8_t parent;   // the state before this pixel
    Channels carried;      // in 1 / kErrorScale levels
};

// Black before the frame's first code, as the decoder starts: a modify of red to 0 keeps it.
State startOfFrame(const DecodingModel& model) { return {0, colourValue(0, 0, 0), 0, model.modifyCode(0, 0), 0, {}}; }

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
        return {costs_[at], colours_[at], rest_[at].code, rest_[at].keep, rest_[at].parent, rest_[at].carried};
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
        rest_[at] = {candidate.code, candidate.keep, candidate.parent, candidate.carried};
        if (size_ == width_) {
            ceiling_ = costs_[static_cast<std::size_t>(width_ - 1)];
        }
    }

private:
    static constexpr std::int64_t kNoCeiling = std::numeric_limits<std::int64_t>::max();
    struct Rest {
        CodeByte code, keep;
        std::uint8_t parent;
        Channels carried;
    };
    int width_;
    int size_ = 0;
    std::int64_t ceiling_ = kNoCeiling;  // the cost a candidate must beat: the dearest kept once the beam is full
    std::array<std::int64_t, kMaxWidth> costs_;
    std::array<ColourValue, kMaxWidth> colours_;
    std::array<Rest, kMaxWidth> rest_;
};

// The palette's entries along the measure's axes, side by side, so the
// distances to all entries are computed together.
struct PaletteAxes {
    PaletteAxes(const Palette& palette, const ErrorMeasure& measure) {
        for (std::size_t k = 0; k < kPaletteSize; ++k) {
            const auto v = measure.along({redOf(palette[k]), greenOf(palette[k]), blueOf(palette[k])});
            for (std::size_t a = 0; a < 3; ++a) {
                along[a][k] = v[a];
            }
        }
    }
    std::array<std::array<std::int64_t, kPaletteSize>, 3> along;
};

// The `count` of the first `size` palette entries nearest the target by the
// measure as (distance, index), nearest first, lowest index on a tie.
int nearestEntries(const Rgb& target, const PaletteAxes& entries, int size, int count, const ErrorMeasure& measure,
                   std::array<std::pair<std::int64_t, int>, kPaletteSize>& nearest) {
    const auto t = measure.along({target.c[0], target.c[1], target.c[2]});
    std::array<std::int64_t, kPaletteSize> distance;
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        const std::int64_t d0 = t[0] - entries.along[0][k], d1 = t[1] - entries.along[1][k],
                           d2 = t[2] - entries.along[2][k];
        distance[k] = d0 * d0 + d1 * d1 + d2 * d2;
    }
    int found = 0;
    for (int k = 0; k < size; ++k) {
        const std::int64_t d = distance[static_cast<std::size_t>(k)];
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

// What a band's search works with: the frame, the model, the palettes and the settings.
struct BandWork {
    std::span<const ColourValue> pixels;
    std::size_t frameWidth;
    const DecodingModel& model;
    std::span<const Palette> rowPalettes;  // one for every row, or one each
    const SearchSettings& settings;
    std::span<CodeByte> codes;  // written for the band's pixels

    const Palette& paletteOfRow(std::size_t rowFirst) const {
        return rowPalettes[rowPalettes.size() == 1 ? 0 : rowFirst / frameWidth];
    }
};

// A candidate's error at one pixel, d = target - shown per channel in
// 1 / kErrorScale levels, along the measure's axes, so that a modify, which
// changes one channel, is weighed without taking the whole difference again.
class PixelError {
public:
    PixelError(const ErrorMeasure& measure, const Channels& d)
        : measure_(measure), d_(d), along_(measure.along(d)), value_(ErrorMeasure::squaredLength(along_)) {}
    std::int64_t value() const { return value_; }
    const Channels& difference() const { return d_; }
    // The measure with channel c's difference replaced by dc.
    std::int64_t withChannel(std::size_t c, int dc) const {
        const std::int64_t change = dc - d_[c];
        std::array<std::int64_t, 3> v = along_;
        for (std::size_t a = 0; a < 3; ++a) {
            v[a] += change * measure_.axes[a][c];
        }
        return ErrorMeasure::squaredLength(v);
    }

private:
    const ErrorMeasure& measure_;
    Channels d_;
    std::array<std::int64_t, 3> along_;
    std::int64_t value_;
};

// Beam search over one band of pixels [first, end) in scan order, whole rows,
// for the least error by the settings' measure. The first band starts from
// black, as the decoder does; every other starts with a palette code, and so
// does every row where the model's rows start afresh.
//
// With diffusion, each pixel's target is its source plus the error handed to
// it: from the row above, as the path kept there left it, and from the pixel
// before, as each state's own. At the end of each row the best state's path
// is kept, so that the error handed down is that of the codes written; the
// search goes on from that state alone. Without diffusion every target is the
// source and the same holds.
// Writes the codes and returns (the search's cost, squared error). Once stop
// is requested it returns at the next row, its codes of no use.
std::pair<std::int64_t, std::int64_t> encodeBand(const BandWork& work, std::size_t first, std::size_t end,
                                                 const std::stop_token& stop) {
    const auto& [pixels, frameWidth, model, rowPalettes, settings, codes] = work;
    const int width = std::clamp(settings.beamWidth, 1, Beam::kMaxWidth);
    const int candidates = std::clamp(settings.paletteCandidates, 1, model.paletteSize);
    const Diffusion diffusion = Diffusion::atLevel(settings.dither);
    const ErrorMeasure& measure = settings.error;
    const Palette* axesOf = &work.paletteOfRow(first);
    PaletteAxes entries(*axesOf, measure);
    constexpr int kTop = 255 * kErrorScale;

    std::vector<std::uint8_t> parents(frameWidth * static_cast<std::size_t>(width));
    std::vector<CodeByte> chosen(parents.size());
    Beam beams[2]{Beam(width), Beam(width)};
    Beam* beam = &beams[0];
    Beam* next = &beams[1];
    const State nothingOwed = startOfFrame(model);
    if (first == 0) {
        beam->offer(nothingOwed);
    }
    // The error from the row above and for the row below, pixel x at x + 1; the
    // row below's parts left and right of the frame are dropped.
    std::vector<Channels> fromAbove(frameWidth + 2), toBelow(frameWidth + 2);
    ColourValue rowStart = colourValue(0, 0, 0);  // held before the row's first code
    std::int64_t cost = 0, squaredError = 0;
    std::array<std::pair<std::int64_t, int>, kPaletteSize> nearest;

    for (std::size_t rowFirst = first; rowFirst < end; rowFirst += frameWidth) {
        if (stop.stop_requested()) {
            return {0, 0};
        }
        const Palette& palette = work.paletteOfRow(rowFirst);
        if (&palette != axesOf) {
            axesOf = &palette;
            entries = PaletteAxes(palette, measure);
        }
        for (std::size_t x = 0; x < frameWidth; ++x) {
            const Rgb source = rgbOf(pixels[rowFirst + x]);
            const auto targetFor = [&](const Channels& carried) {
                Rgb t;
                for (std::size_t c = 0; c < 3; ++c) {
                    t.c[c] = std::clamp(source.c[c] * kErrorScale + fromAbove[x + 1][c] + carried[c], 0, kTop);
                }
                return t;
            };
            const auto errorOf = [&](const Rgb& target, const Rgb& shown) {
                Channels d;
                for (std::size_t c = 0; c < 3; ++c) {
                    d[c] = target.c[c] - shown.c[c] * kErrorScale;
                }
                return PixelError(measure, d);
            };
            // The error a state hands on to the next pixel: its share of the difference.
            const auto handedOn = [&](const Channels& d) {
                return Channels{shareOf(d[0], diffusion.right), shareOf(d[1], diffusion.right),
                                shareOf(d[2], diffusion.right)};
            };

            next->clear();
            // Palette codes from the best state, to the entries nearest its target.
            const State best = beam->size() > 0 ? (*beam)[0] : nothingOwed;
            const Rgb bestTarget = targetFor(best.carried);
            const Rgb nearLevel{{(bestTarget.c[0] + kErrorScale / 2) / kErrorScale,
                                 (bestTarget.c[1] + kErrorScale / 2) / kErrorScale,
                                 (bestTarget.c[2] + kErrorScale / 2) / kErrorScale}};
            const int count = nearestEntries(nearLevel, entries, model.paletteSize, candidates, measure, nearest);
            for (int i = 0; i < count; ++i) {
                const auto k = static_cast<std::size_t>(nearest[static_cast<std::size_t>(i)].second);
                const PixelError error = errorOf(bestTarget, rgbOf(palette[k]));
                const auto code = static_cast<CodeByte>(k);
                next->offer({best.cost + error.value(), palette[k], code, code, 0, handedOn(error.difference())});
            }
            const int followed = model.rowsStartAfresh && x == 0 ? 0 : beam->size();
            for (int s = 0; s < followed && beam->cost(s) < next->ceiling(); ++s) {  // no code lowers a cost
                const State state = (*beam)[s];
                const auto parent = static_cast<std::uint8_t>(s);
                const Rgb target = targetFor(state.carried);
                const Rgb held = rgbOf(state.colour);
                const PixelError keep = errorOf(target, held);
                next->offer({state.cost + keep.value(), state.colour, state.keep, state.keep, parent,
                             handedOn(keep.difference())});
                // For each channel the values just below and above the target; the one held is the keep.
                for (std::size_t c = 0; c < 3; ++c) {
                    std::array<int, 2> values;
                    const int near = modifyValuesNear(model, target.c[c], kErrorScale, held.c[c], values);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(near); ++i) {
                        const int value = model.modified(held.c[c], values[i]);
                        if (value == held.c[c]) {
                            continue;
                        }
                        const int dc = target.c[c] - value * kErrorScale;
                        const std::int64_t modifiedCost = state.cost + keep.withChannel(c, dc);
                        if (modifiedCost < next->ceiling()) {
                            Channels carried = handedOn(keep.difference());
                            carried[c] = shareOf(dc, diffusion.right);
                            const CodeByte code = model.modifyCode(static_cast<int>(c), values[i]);
                            next->offer({modifiedCost, withChannel(state.colour, static_cast<int>(c), value), code,
                                         code, parent, carried});
                        }
                    }
                }
            }

            const std::size_t at = x * static_cast<std::size_t>(width);
            for (int s = 0; s < next->size(); ++s) {
                parents[at + static_cast<std::size_t>(s)] = (*next)[s].parent;
                chosen[at + static_cast<std::size_t>(s)] = (*next)[s].code;
            }
            std::swap(beam, next);  // the pointers only
        }

        // The row's best path, traced back, and the error its codes hand down.
        for (std::size_t x = frameWidth, s = 0; x-- > 0;) {
            const std::size_t at = x * static_cast<std::size_t>(width) + s;
            codes[rowFirst + x] = chosen[at];
            s = parents[at];
        }
        std::fill(toBelow.begin(), toBelow.end(), Channels{});
        ColourValue shown = model.rowStart(rowStart, palette);
        Channels carried{};
        for (std::size_t x = 0; x < frameWidth; ++x) {
            shown = model.after(shown, codes[rowFirst + x], palette);
            const Rgb held = rgbOf(shown);
            const Rgb source = rgbOf(pixels[rowFirst + x]);
            squaredError += squaredDistance(source, held);
            for (std::size_t c = 0; c < 3; ++c) {
                const int target = std::clamp(source.c[c] * kErrorScale + fromAbove[x + 1][c] + carried[c], 0, kTop);
                const int error = target - held.c[c] * kErrorScale;
                carried[c] = shareOf(error, diffusion.right);
                toBelow[x][c] += shareOf(error, diffusion.belowLeft);
                toBelow[x + 1][c] += shareOf(error, diffusion.below);
                toBelow[x + 2][c] += shareOf(error, diffusion.belowRight);
            }
        }
        std::swap(fromAbove, toBelow);
        // The next row goes on from the kept state alone, owing nothing: the
        // error to the right is not handed on, as the next pixel starts the next row.
        const State kept = (*beam)[0];
        cost += kept.cost;
        rowStart = kept.colour;
        beam->clear();
        beam->offer({0, kept.colour, kept.keep, kept.keep, 0, {}});
    }
    return {cost, squaredError};
}

// Runs work(band, stop) for every band on `threads` threads. With
// bandsFinished or a stop that may be requested, the calling thread only
// reports: bandsFinished is called there each time bands finish. Returning
// false from it, or a stop requested, ends the bands under way at their next
// row and starts no more. Returns false if stopped.
template <typename Work>
bool forEachBand(int threads, const BandsFinished& bandsFinished, const std::stop_token& stop, const Work& work) {
    if (!bandsFinished && !stop.stop_possible()) {
        forEachIndex(kBands, threads, [&work](int band) { work(band, std::stop_token()); });
        return true;
    }
    std::stop_source halt;
    const std::stop_callback passOn(stop, [&halt] { halt.request_stop(); });
    std::mutex mutex;
    std::condition_variable_any changed;
    int finished = 0;
    std::atomic<int> next{0};
    const auto worker = [&] {
        for (int band = next++; band < kBands && !halt.stop_requested(); band = next++) {
            work(band, halt.get_token());
            {
                const std::lock_guard lock(mutex);
                ++finished;
            }
            changed.notify_one();
        }
    };
    std::vector<std::jthread> workers;
    for (int t = 0; t < std::min(threads, kBands); ++t) {
        workers.emplace_back(worker);
    }
    for (int reported = 0; reported < kBands;) {
        {
            std::unique_lock lock(mutex);
            if (!changed.wait(lock, stop, [&] { return finished > reported; })) {
                return false;  // the workers see the stop and are joined on the way out
            }
            reported = finished;
        }
        if (bandsFinished && !bandsFinished(reported)) {
            halt.request_stop();
            return false;
        }
    }
    return !stop.stop_requested();
}

}  // namespace

std::optional<Encoding> encodeWithPalettes(const Frame& frame, const DecodingModel& model,
                                           std::span<const Palette> rowPalettes, const SearchSettings& settings,
                                           const BandsFinished& bandsFinished, const std::stop_token& stop) {
    Encoding encoding{rowPalettes.front(), std::vector<CodeByte>(frame.size().pixels()), 0, 0, model, frame.size()};
    if (rowPalettes.size() > 1) {
        encoding.linePalettes.assign(rowPalettes.begin(), rowPalettes.end());
    }
    std::array<std::int64_t, kBands> errors{}, costs{};
    const BandWork work{frame.pixels(), static_cast<std::size_t>(frame.width()), model, rowPalettes, settings,
                        encoding.codes};
    const auto rows = static_cast<std::size_t>(bandRows(frame.height()));
    const bool done = forEachBand(threadCount(settings.threads), bandsFinished, stop,
                                  [&](int band, const std::stop_token& halted) {
        const auto b = static_cast<std::size_t>(band);
        const auto first = std::min(b * rows * work.frameWidth, work.pixels.size());
        const auto end = std::min(first + rows * work.frameWidth, work.pixels.size());
        if (first == end) {
            return;  // a frame of fewer rows than bands
        }
        std::tie(costs[b], errors[b]) = encodeBand(work, first, end, halted);
    });
    if (!done) {
        return std::nullopt;
    }
    for (std::size_t b = 0; b < kBands; ++b) {
        encoding.squaredError += errors[b];
        encoding.searchCost += costs[b];
    }
    return encoding;
}

std::optional<Encoding> encodeWithPalette(const Frame& frame, const DecodingModel& model, const Palette& palette,
                                          const SearchSettings& settings, const BandsFinished& bandsFinished,
                                          const std::stop_token& stop) {
    return encodeWithPalettes(frame, model, std::span(&palette, 1), settings, bandsFinished, stop);
}

Encoding encodeWithPalette(const Frame& frame, const DecodingModel& model, const Palette& palette,
                           const SearchSettings& settings) {
    return *encodeWithPalette(frame, model, palette, settings, {});
}

Frame shownFrame(const Encoding& encoding) {
    if (!encoding.linePalettes.empty()) {
        return decodeCodes(encoding.model, encoding.linePalettes, encoding.codes, encoding.size);
    }
    return decodeCodes(encoding.model, encoding.palette, encoding.codes, encoding.size);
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

}  // namespace ham
