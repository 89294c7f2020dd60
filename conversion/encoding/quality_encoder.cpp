#include "conversion/encoding/quality_encoder.h"

#include "conversion/encoding/ham_encoder.h"
#include "conversion/encoding/error_diffusion.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/search_support.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ham {

// Chosen on photos by SSIMULACRA2 and the time each may take on two cores.
// Beyond a beam of about 8 and two palette candidates the error hardly falls
// any more; with diffusion each state costs more to follow, and the beam is
// narrowed to keep the time. Best searches as Quality does: nothing tried for
// it gained more than a fraction of a point of SSIMULACRA2 (a beam of 16 or
// the palette refitted to an encoding 0.1; the better of two encodings, the
// second with colour weighed less, 0.2) for twice the time or more.
SearchSettings settingsFor(Encoder, double dither) {
    SearchSettings settings{.beamWidth = Diffusion::atLevel(dither).none() ? 8 : 6, .paletteCandidates = 2};
    settings.dither = dither;
    settings.error = perceptualError();
    return settings;
}

double defaultDither(Encoder encoder) { return encoder == Encoder::Standard ? 0 : kQualityDiffusion; }

std::optional<Encoder> encoderNamed(std::string_view name) {
    for (const auto& [known, encoder] : kEncoderNames) {
        if (name == known) {
            return encoder;
        }
    }
    return std::nullopt;
}

std::optional<Encoding> encodeForQuality(const Frame& frame, const DecodingModel& model,
                                         const SearchSettings& settings, const RowCallback& progress,
                                         const std::stop_token& stop, const HeldEntries& held) {
    const int lastRow = frame.height() - 1;
    if ((progress && !progress(0)) || stop.stop_requested()) {
        return std::nullopt;
    }
    int reported = 0;
    BandsFinished bandsFinished;
    if (progress) {
        bandsFinished = [&](int finished) {
            const int row = finished * frame.height() / kBands - 1;
            if (row <= reported) {
                return true;
            }
            reported = row;
            return progress(row);
        };
    }
    const Palette palette = clusterPalette(frame, model, settings.threads, stop, held);
    std::optional<Encoding> encoding;
    if (settings.lineChanges > 0) {
        const std::vector<Palette> palettes =
            linePalettes(frame, model, palette, settings.lineChanges, stop, held.snappedTo(model));
        encoding = encodeWithPalettes(frame, model, palettes, settings, bandsFinished, stop);
    } else {
        encoding = encodeWithPalette(frame, model, palette, settings, bandsFinished, stop);
    }
    if (encoding && progress && reported < lastRow && !progress(lastRow)) {
        return std::nullopt;
    }
    return encoding;
}

Encoding encodeForQuality(const Frame& frame, const DecodingModel& model, const SearchSettings& settings) {
    return *encodeForQuality(frame, model, settings, {});
}

std::vector<std::uint8_t> encodeHamFile(const Frame& frame, Encoder encoder) {
    return *encodeFile(frame, EncoderSettings{encoder, defaultDither(encoder)}, {});
}

std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const EncoderSettings& settings,
                                                       const RowCallback& progress, const std::stop_token& stop) {
    EncoderSettings ham = settings;
    ham.format = FileFormat::Ham;
    return encodeFile(frame, ham, progress, stop);
}

std::optional<std::vector<std::uint8_t>> encodeFile(const Frame& picture, const EncoderSettings& settings,
                                                    const RowCallback& progress, const std::stop_token& stop) {
    const Frame adjusted = settings.tone.neutral() ? Frame(FrameSize{0, 0}) : adjustedTone(picture, settings.tone);
    const Frame& frame = settings.tone.neutral() ? picture : adjusted;
    if (settings.encoder == Encoder::Standard) {
        if (isIlbm(settings.format)) {
            throw std::invalid_argument("the standard encoder writes HAM files only");
        }
        const HeldEntries held = settings.palette.snappedTo(kHamFileModel);
        const Palette palette = held.over(chosenFrom(samplePalette(frame), kHamFileModel, held));
        // A row takes a fraction of a millisecond: asking before each is soon enough.
        if (!stop.stop_possible()) {
            return encodeHamFileDithered(frame, palette, settings.dither, progress);
        }
        return encodeHamFileDithered(frame, palette, settings.dither,
                                     [&](int row) { return !stop.stop_requested() && (!progress || progress(row)); });
    }
    SearchSettings search = settingsFor(settings.encoder, settings.dither);
    search.lineChanges = settings.lineChanges;
    const std::optional<Encoding> encoding =
        encodeForQuality(frame, modelOf(settings.format), search, progress, stop, settings.palette);
    if (!encoding) {
        return std::nullopt;
    }
    return isIlbm(settings.format) ? ilbmFileOf(*encoding) : hamFileOf(*encoding);
}

std::int64_t squaredErrorBetween(const Frame& a, const Frame& b) {
    std::int64_t sum = 0;
    const auto pa = a.pixels(), pb = b.pixels();
    for (std::size_t p = 0; p < pa.size(); ++p) {
        sum += detail::squaredDistance(detail::rgbOf(pa[p]), detail::rgbOf(pb[p]));
    }
    return sum;
}

double psnrOf(std::int64_t squaredError, std::size_t pixels) {
    const double meanSquare = static_cast<double>(squaredError) / (3.0 * static_cast<double>(pixels));
    return 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

}  // namespace ham
