#include "conversion/reading/formats/heif.h"

#include "conversion/conversion_error.h"
#include "conversion/memory.h"
#include "conversion/reading/coded_colour.h"
#include "conversion/reading/format_reading.h"

#include <QColorSpace>

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace hamconv {
namespace {

template <typename T, auto release>
struct Releaser {
    void operator()(T* p) const { release(p); }
};
using Context = std::unique_ptr<heif_context, Releaser<heif_context, heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Releaser<heif_image_handle, heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Releaser<heif_image, heif_image_release>>;
using Options = std::unique_ptr<heif_decoding_options, Releaser<heif_decoding_options, heif_decoding_options_free>>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, Releaser<heif_color_profile_nclx, heif_nclx_color_profile_free>>;

void throwIfFailed(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) {
        throw notEnoughMemory();
    }
    if (error.code != heif_error_Ok) {
        throw ConversionError(QStringLiteral("Damaged picture (libheif: %1)").arg(QString::fromUtf8(error.message)));
    }
}

// The peak in cd/m2 the decoded image declares: its content light level, else
// its mastering display's peak; 0 where neither says.
double declaredPeakNits(const heif_image* image) {
    if (heif_image_has_content_light_level(image) != 0) {
        heif_content_light_level level{};
        heif_image_get_content_light_level(image, &level);
        if (level.max_content_light_level != 0) {
            return level.max_content_light_level;
        }
    }
    if (heif_image_has_mastering_display_colour_volume(image) != 0) {
        heif_mastering_display_colour_volume volume{};
        heif_image_get_mastering_display_colour_volume(image, &volume);
        heif_decoded_mastering_display_colour_volume decoded{};
        if (heif_mastering_display_colour_volume_decode(&volume, &decoded).code == heif_error_Ok) {
            return decoded.max_display_mastering_luminance;
        }
    }
    return 0;
}

// The primaries and transfer of the image's nclx colour, if it has any.
std::optional<CodedColour> nclxColourOf(const heif_image_handle* handle) {
    if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx) {
        return std::nullopt;
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
        return std::nullopt;
    }
    const Nclx owned(nclx);
    return CodedColour{static_cast<int>(nclx->color_primaries), static_cast<int>(nclx->transfer_characteristics)};
}

QColorSpace colourSpaceOf(const heif_image_handle* handle) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        QByteArray profile(static_cast<qsizetype>(heif_image_handle_get_raw_color_profile_size(handle)), '\0');
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) {
            return {};
        }
        return QColorSpace::fromIccProfile(profile);
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok) {
            return {};
        }
        const Nclx owned(nclx);
        return colourSpaceOf(
            CodedColour{static_cast<int>(nclx->color_primaries), static_cast<int>(nclx->transfer_characteristics)});
    }
    default: return {};
    }
}

Picture::Decoded decode(const DecodingRequest& request) {
    return {readWithLibrary(request,
                            [](FileBytes bytes, LibraryDecoding& decoding) {
                                const HeaderCheck check = checkHeif(bytes);
                                if (!check.refusal.empty()) {
                                    throw ConversionError(QString::fromStdString(check.refusal));
                                }
                                decoding.checkSize(QSize(static_cast<int>(std::min<qint64>(check.width, INT_MAX)),
                                                         static_cast<int>(std::min<qint64>(check.height, INT_MAX))),
                                                   check.decoderBytes);
                                return decoding.orRefuse([&] { return decodeHeif(bytes); });
                            }),
            false, {}};
}

}  // namespace

const FormatReading kHeifReading{.decode = decode};

bool startsAsHeif(std::span<const std::uint8_t> start) { return !heifFormat(start).isEmpty(); }

QByteArray heifFormat(std::span<const std::uint8_t> start) {
    const int length = static_cast<int>(std::min<std::size_t>(start.size(), 64));
    if (length < 12) {
        return {};
    }
    const heif_filetype_result type = heif_check_filetype(start.data(), length);
    const heif_brand brand = heif_main_brand(start.data(), length);
    // libheif 1.15 calls a sequence's brand unsupported, though it reads the
    // still image such files carry beside the animation: its first frame.
    const bool sequence = brand == heif_avis || brand == heif_msf1 || brand == heif_hevc || brand == heif_hevs;
    if (type != heif_filetype_yes_supported && !(type == heif_filetype_yes_unsupported && sequence)) {
        return {};
    }
    return brand == heif_avif || brand == heif_avis ? QByteArrayLiteral("avif") : QByteArrayLiteral("heif");
}

QImage decodeHeif(std::span<const std::uint8_t> file) {
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    (void)initialised;
    const Context context(heif_context_alloc());
    const heif_error read = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
    if (const std::string problem = heifBoxProblem(file); read.code == heif_error_Invalid_input && !problem.empty()) {
        throw ConversionError(QStringLiteral("Damaged picture: %1").arg(QString::fromStdString(problem)));
    }
    throwIfFailed(read);
    heif_image_handle* primary = nullptr;
    throwIfFailed(heif_context_get_primary_image_handle(context.get(), &primary));
    const Handle handle(primary);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // HDR signals are kept at 16 bits to be mapped to SDR; anything else is
    // decoded to 8 bits, which is all the frame shows, at half the memory.
    std::optional<CodedColour> nclx = nclxColourOf(handle.get());
    const bool hdr = nclx && isHdr(*nclx);
    const bool deep = hdr && heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const Options options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = deep ? 0 : 1;
    heif_image* decoded = nullptr;
    throwIfFailed(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()));
    Image image(decoded);
    if (hdr) {
        nclx->declaredPeakNits = declaredPeakNits(image.get());
    }

    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (pixels == nullptr || width <= 0 || height <= 0) {
        throw ConversionError(QStringLiteral("Damaged picture: no pixels"));
    }
    // Only the size the header declared is taken: a codec that made another is fed a lying file.
    const int declaredWidth = heif_image_handle_get_width(handle.get());
    const int declaredHeight = heif_image_handle_get_height(handle.get());
    if (width != declaredWidth || height != declaredHeight) {
        throw ConversionError(QStringLiteral("Damaged picture: coded at %1 x %2 pixels where its header says %3 x %4")
                                  .arg(width)
                                  .arg(height)
                                  .arg(declaredWidth)
                                  .arg(declaredHeight));
    }
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    QImage result;
    if (deep) {
        // Samples of 10 or 12 bits, stretched to 16.
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        const std::uint32_t maximum = (1u << std::clamp(bits, 9, 16)) - 1;
        const int channels = alpha ? 4 : 3;
        result = QImage(width, height,
                        alpha ? (premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                              : QImage::Format_RGBX64);
        if (result.isNull()) {
            throw notEnoughMemory();
        }
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(pixels + qint64{y} * stride);
            auto* out = reinterpret_cast<std::uint16_t*>(result.scanLine(y));
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t sample = c < channels ? std::min<std::uint32_t>(in[c], maximum) : maximum;
                    out[c] = static_cast<std::uint16_t>((sample * 65535 + maximum / 2) / maximum);
                }
                in += channels;
                out += 4;
            }
        }
    } else {
        // The image takes over libheif's pixels rather than copying them.
        heif_image* owned = image.release();
        result = QImage(
            pixels, width, height, stride,
            alpha ? (premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888)
                  : QImage::Format_RGB888,
            [](void* pixels) { heif_image_release(static_cast<heif_image*>(pixels)); }, owned);
    }
    if (hdr) {
        mapHdrToSRgb(result, *nclx);
    } else {
        result.setColorSpace(colourSpaceOf(handle.get()));
    }
    return result;
}

}  // namespace hamconv
