#pragma once
// Encoders that choose both the palette and the codes to bring the picture the
// decoder shows as close to the source as the eye judges (error_measure.h),
// under the decoding model of the file they write: the HAM file (as the
// standard encoder's, so every HAM file plays alike) or an ILBM in HAM8 or HAM6.
// The palette fitting and the beam search have headers of their own.

#include "conversion/encoding/beam_search.h"
#include "conversion/encoding/file_format.h"
#include "conversion/encoding/frame.h"
#include "conversion/encoding/ham_encoder.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/palette_fitting.h"
#include "conversion/encoding/tone.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace ham {

enum class Encoder {
    Standard,  // samplePalette and encodeHamFile, as ever
    Quality,   // a few hundred milliseconds a frame
    Best,      // as Quality: nothing more searching tried was worth its time
};

// Each encoder by the name the command line knows it by.
inline constexpr std::pair<std::string_view, Encoder> kEncoderNames[] = {
    {"standard", Encoder::Standard}, {"quality", Encoder::Quality}, {"best", Encoder::Best}};
std::optional<Encoder> encoderNamed(std::string_view name);

// How a frame is encoded: the encoder, the share of each pixel's error handed
// on to its neighbours (0: none, each pixel as close as it can be; 1: all of
// it, the smoothest seen from a distance), the file written, and the frame's
// size (always the HAM file's for it). ILBM formats take Quality or Best.
// Held palette entries are kept by every encoder, snapped to what the format's
// palette holds; the rest are sampled (Standard) or fitted around them.
struct EncoderSettings {
    Encoder encoder = Encoder::Standard;
    double dither = 0;
    FileFormat format = FileFormat::Ham;
    FrameSize size{};
    int lineChanges = 0;  // ILBM only: palette entries that may change before each row (sliced HAM)
    HeldEntries palette{};   // none held: the palette is the encoder's own
    ToneAdjustments tone{};  // applied to the frame first
};

SearchSettings settingsFor(Encoder encoder, double dither = 0);  // Quality or Best

// The diffusion level the quality encoders take unless told otherwise: of the
// levels from 0 to 1 the one SSIMULACRA2 scored highest on photos in every
// format (1 scored the same but for more grain, and 0.3 to 0.5 dB less PSNR).
inline constexpr double kQualityDiffusion = 0.85;
// What --dither is without one given: none for the standard encoder, whose
// bytes stay as they always were; kQualityDiffusion for the others.
double defaultDither(Encoder encoder);

// clusterPalette, then encodeWithPalette.
Encoding encodeForQuality(const Frame& frame, const DecodingModel& model, const SearchSettings& settings);

// The same, calling progress on the calling thread as the work goes on: first
// with 0, then with the last row finished (each pass over the frame counting
// as a part of the whole), last with the frame's last row. Nothing if it returned
// false, or once stop is requested from any thread (within a row's time).
// The palette's held entries are kept.
std::optional<Encoding> encodeForQuality(const Frame& frame, const DecodingModel& model,
                                         const SearchSettings& settings, const RowCallback& progress,
                                         const std::stop_token& stop = {}, const HeldEntries& held = {});

// The HAM file of a frame by any encoder, at its default diffusion, as the programs write it.
std::vector<std::uint8_t> encodeHamFile(const Frame& frame, Encoder encoder);

// The HAM file of a frame with diffusion, reporting progress as encodeFile does:
// encodeFile with settings.format taken as FileFormat::Ham.
std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const EncoderSettings& settings,
                                                       const RowCallback& progress, const std::stop_token& stop = {});

// The file of a frame in settings.format, with diffusion, reporting progress:
// the standard encoder calls it before each row, the others as in
// encodeForQuality. Nothing if it returned false or once stop is requested; the
// bytes do not depend on either otherwise. Throws std::invalid_argument for the
// standard encoder with an ILBM format.
std::optional<std::vector<std::uint8_t>> encodeFile(const Frame& frame, const EncoderSettings& settings,
                                                    const RowCallback& progress, const std::stop_token& stop = {});

// Sum of (a - b)^2 over every pixel and channel.
std::int64_t squaredErrorBetween(const Frame& a, const Frame& b);

// Peak signal-to-noise ratio in dB of a frame's squared error over its RGB channels.
double psnrOf(std::int64_t squaredError, std::size_t pixels = kFramePixels);

}  // namespace ham
