#pragma once
// The quality encoders' palettes, fitted to a frame's colours before any encoding.

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_file.h"

#include <stop_token>
#include <vector>

namespace ham {

// The model's palette from the frame's colours alone: k-means in RGB, deterministic.
// Once stop is requested it returns at the next step, a palette of no use.
Palette clusterPalette(const Frame& frame, const DecodingModel& model, int threads = 0,
                       const std::stop_token& stop = {});

// Each row's palette when up to changesPerLine entries may change before each
// row, the first row's being `first`: for every row in turn, the palette it
// would want (k-means over its pixels and the next row's, from the palette it
// has), and of the entries that differ, those whose change alone brings the
// pixels nearest their palette most. Once stop is requested it returns at the
// next row, palettes of no use.
std::vector<Palette> linePalettes(const Frame& frame, const DecodingModel& model, const Palette& first,
                                  int changesPerLine, const std::stop_token& stop = {});

}  // namespace ham
