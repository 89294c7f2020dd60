#include "conversion/encoding/quality_encoder.h"

#include "conversion/encoding/ham_encoder.h"
#include "conversion/encoding/error_diffusion.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/search_support.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ham {

// Chosen on photos for the time each may take on two cores. Beyond a beam of
// about 16 and a few refits the error hardly falls any more. A refit costs as
// much as an encoding and gains less than a wider beam for the same time:
// worth it only for Best. With diffusion each state costs about twice as much
// to follow, and Quality's beam is narrowed to keep its time.
SearchSettings settingsFor(Encoder encoder, double dither) {
    SearchSettings settings = encoder == Encoder::Best ? SearchSettings{16, 3, 3} : SearchSettings{8, 2, 0};
    settings.dither = dither;
    if (encoder == Encoder::Quality && !Diffusion::atLevel(dither).none()) {
        settings.beamWidth = 6;
    }
    return settings;
}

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
                                         const std::stop_token& stop) {
    const int lastRow = frame.height() - 1;
    if ((progress && !progress(0)) || stop.stop_requested()) {
        return std::nullopt;
    }
    const int passes = 1 + std::max(0, settings.refits);
    int pass = 0;
    int reported = 0;
    BandsFinished bandsFinished;
    if (progress) {
        bandsFinished = [&](int finished) {
            const int row = (pass * kBands + finished) * frame.height() / (passes * kBands) - 1;
            if (row <= reported) {
                return true;
            }
            reported = row;
            return progress(row);
        };
    }
    // With diffusion the search weighs the error it hands on, so an encoding is judged by what it made least.
    const Palette clustered = clusterPalette(frame, model, settings.threads, stop);
    std::optional<Encoding> best = encodeWithPalette(frame, model, clustered, settings, bandsFinished, stop);
    for (pass = 1; best && pass < passes; ++pass) {
        std::optional<Encoding> next =
            encodeWithPalette(frame, model, refitPalette(frame, *best), settings, bandsFinished, stop);
        if (!next) {
            return std::nullopt;
        }
        if (next->searchCost >= best->searchCost) {
            break;
        }
        best = std::move(next);
    }
    if (best && progress && reported < lastRow && !progress(lastRow)) {
        return std::nullopt;
    }
    return best;
}

Encoding encodeForQuality(const Frame& frame, const DecodingModel& model, const SearchSettings& settings) {
    return *encodeForQuality(frame, model, settings, {});
}

std::vector<std::uint8_t> encodeHamFile(const Frame& frame, Encoder encoder) {
    return *encodeFile(frame, EncoderSettings{encoder, 0}, {});
}

std::optional<std::vector<std::uint8_t>> encodeHamFile(const Frame& frame, const EncoderSettings& settings,
                                                       const RowCallback& progress, const std::stop_token& stop) {
    EncoderSettings ham = settings;
    ham.format = FileFormat::Ham;
    return encodeFile(frame, ham, progress, stop);
}

std::optional<std::vector<std::uint8_t>> encodeFile(const Frame& frame, const EncoderSettings& settings,
                                                    const RowCallback& progress, const std::stop_token& stop) {
    if (settings.encoder == Encoder::Standard) {
        if (isIlbm(settings.format)) {
            throw std::invalid_argument("the standard encoder writes HAM files only");
        }
        // A row takes a fraction of a millisecond: asking before each is soon enough.
        if (!stop.stop_possible()) {
            return encodeHamFileDithered(frame, settings.dither, progress);
        }
        return encodeHamFileDithered(frame, settings.dither,
                                     [&](int row) { return !stop.stop_requested() && (!progress || progress(row)); });
    }
    const std::optional<Encoding> encoding = encodeForQuality(
        frame, modelOf(settings.format), settingsFor(settings.encoder, settings.dither), progress, stop);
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
