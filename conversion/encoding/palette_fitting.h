#pragma once
// The quality encoders' palettes, fitted to a frame's colours before any encoding.

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_file.h"

#include <array>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace ham {

// Palette entries held at colours given from outside (a palette file, a locked
// entry, one palette shared by a batch): the fitting fills only the others,
// and every encoder keeps these as they are. With a set of colours to choose
// from (a palette file of more colours than the format's entries), the others
// are chosen from it: each of its colours at most once while it has unused ones.
struct HeldEntries {
    Palette colours{};
    std::uint64_t mask = 0;  // bit k set: entry k is held
    std::vector<ColourValue> choices;  // none: the free entries take any colour

    bool holds(int k) const { return (mask >> k & 1u) != 0; }
    bool any() const { return mask != 0; }
    void hold(int k, ColourValue colour) {
        colours[static_cast<std::size_t>(k)] = colour;
        mask |= std::uint64_t{1} << k;
    }
    // Whether every entry the model uses is held: the palette is given whole.
    bool holdsAll(const DecodingModel& model) const;
    // The held colours and the choices as the model's palette can hold them (12 bits in HAM6).
    HeldEntries snappedTo(const DecodingModel& model) const;
    // The palette with the held entries in place of its own.
    Palette over(Palette palette) const;
    bool operator==(const HeldEntries&) const = default;
};

// The colours of frames, gathered for one palette: one frame's for the quality
// encoders, or every frame of a batch's for one palette they share. Frames
// added in any order give the same palette.
class ColourTally {
public:
    // How frames add up: each colour by its weight in all of them together, or
    // (Most) by its weight in the frame where it weighs most, for frames that
    // show much the same scene: what many of them show then does not crowd out
    // of the palette what one shows alone.
    enum class Frames { Summed, Most };
    explicit ColourTally(Frames frames = Frames::Summed) : frames_(frames) {}

    // Once stop is requested it adds the rows read so far.
    void add(const Frame& frame, const std::stop_token& stop = {});
    void add(const ColourTally& other);
    bool empty() const { return cells_.empty(); }

    // The model's palette for the colours: k-means in RGB (Lloyd's iterations,
    // as many as asked), deterministic, the held entries kept and the others
    // fitted around them, then moved to the choices nearest them if any. Once
    // stop is requested it returns at the next step, a palette of no use.
    Palette palette(const DecodingModel& model, const HeldEntries& held = {}, int threads = 0,
                    const std::stop_token& stop = {}, int iterations = kFrameIterations) const;
    // As many as one frame's palette takes in the time it may; a batch's one
    // palette is worth more, and its colours spread wider.
    static constexpr int kFrameIterations = 12;
    static constexpr int kSharedIterations = 40;

    // Colours gathered in cells of 4 x 4 x 4 levels, each weighted by how much
    // its pixels need the palette.
    struct Cell {
        std::int64_t weight = 0;
        std::array<std::int64_t, 3> sum{};  // of channel values times weights
    };

private:
    Frames frames_;
    std::vector<std::uint32_t> indices_;  // of the cells that hold any pixel, ascending
    std::vector<Cell> cells_;             // beside them
};

// The palette with each free entry's colour replaced by the choice nearest it,
// no choice twice while some are unused (the standard encoder's samples); the
// palette itself without choices.
Palette chosenFrom(const Palette& palette, const DecodingModel& model, const HeldEntries& held);

// The model's palette from the frame's colours alone (ColourTally::palette),
// with the held entries kept.
Palette clusterPalette(const Frame& frame, const DecodingModel& model, int threads = 0,
                       const std::stop_token& stop = {}, const HeldEntries& held = {});

// Each row's palette when up to changesPerLine entries may change before each
// row, the first row's being `first`: for every row in turn, the palette it
// would want (k-means over its pixels and the next row's, from the palette it
// has), and of the entries that differ, those whose change alone brings the
// pixels nearest their palette most. Held entries never change. Once stop is
// requested it returns at the next row, palettes of no use.
std::vector<Palette> linePalettes(const Frame& frame, const DecodingModel& model, const Palette& first,
                                  int changesPerLine, const std::stop_token& stop = {},
                                  const HeldEntries& held = {});

}  // namespace ham
