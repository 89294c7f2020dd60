#pragma once
// The quality encoders' palettes, fitted to a frame's colours before any encoding.

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_file.h"

#include <stop_token>

namespace ham {

// The model's palette from the frame's colours alone: k-means in RGB, deterministic.
// Once stop is requested it returns at the next step, a palette of no use.
Palette clusterPalette(const Frame& frame, const DecodingModel& model, int threads = 0,
                       const std::stop_token& stop = {});

}  // namespace ham
