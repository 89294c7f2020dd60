#include "conversion/reading/formats/jxl.h"

#include "conversion/conversion_error.h"
#include "conversion/memory.h"
#include "conversion/reading/coded_colour.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/picture_limits.h"

#include <QByteArray>
#include <QColorSpace>

#include <jxl/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace hamconv {
namespace {

// Counts what libjxl holds and refuses what would pass the limit.
struct MemoryAccount {
    std::int64_t held = 0;
    bool refused = false;
};

void* allocate(void* opaque, std::size_t size) {
    auto* account = static_cast<MemoryAccount*>(opaque);
    constexpr std::size_t kHeader = alignof(std::max_align_t);
    if (static_cast<std::int64_t>(size) > kMaxJxlDecoderBytes - account->held) {
        account->refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    account->held += static_cast<std::int64_t>(size);
    return block + kHeader;
}

void release(void* opaque, void* address) {
    if (address == nullptr) {
        return;
    }
    constexpr std::size_t kHeader = alignof(std::max_align_t);
    auto* block = static_cast<unsigned char*>(address) - kHeader;
    static_cast<MemoryAccount*>(opaque)->held -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

using Decoder = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// The layers blended into the first displayed frame, from their headers alone:
// no pixels are asked for, so libjxl skips the layers' data.
int layersOfFirstFrame(std::span<const std::uint8_t> file, const JxlMemoryManager& memory) {
    const Decoder decoder(JxlDecoderCreate(&memory));
    JxlDecoder* dec = decoder.get();
    if (dec == nullptr || JxlDecoderSubscribeEvents(dec, JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
        JxlDecoderSetCoalescing(dec, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, file.data(), file.size()) != JXL_DEC_SUCCESS) {
        return 0;
    }
    // The input is left open: closed, libjxl prints what it misses of a file cut short on stderr.
    int layers = 0;
    while (JxlDecoderProcessInput(dec) == JXL_DEC_FRAME) {
        JxlFrameHeader header{};
        if (++layers > kMaxJxlLayers || JxlDecoderGetFrameHeader(dec, &header) != JXL_DEC_SUCCESS ||
            header.duration > 0 || header.is_last) {
            break;
        }
    }
    return layers;  // what cannot be read is for the decoding to report
}

// The colour the picture was encoded in, when it is PQ or HLG: the primaries as H.273 numbers them, and
// the intensity target as the declared peak. 255 is the target of a file that states none (lossy
// pictures from older encoders carry it whatever their signal), so it declares nothing.
std::optional<CodedColour> hdrColourOf(JxlDecoder* dec, const JxlPixelFormat& format, const JxlBasicInfo& info) {
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoding) !=
            JXL_DEC_SUCCESS ||
        (encoding.transfer_function != JXL_TRANSFER_FUNCTION_PQ &&
         encoding.transfer_function != JXL_TRANSFER_FUNCTION_HLG) ||
        encoding.color_space != JXL_COLOR_SPACE_RGB || encoding.white_point != JXL_WHITE_POINT_D65) {
        return std::nullopt;
    }
    int primaries = 0;
    switch (encoding.primaries) {
    case JXL_PRIMARIES_SRGB: primaries = 1; break;
    case JXL_PRIMARIES_2100: primaries = 9; break;
    case JXL_PRIMARIES_P3: primaries = 12; break;  // with D65 white: Display P3
    default: return std::nullopt;
    }
    constexpr float kUnstatedIntensityTarget = 255;
    const double peak = info.intensity_target == kUnstatedIntensityTarget ? 0.0 : info.intensity_target;
    return CodedColour{primaries, static_cast<int>(encoding.transfer_function), peak};
}

Picture::Decoded decode(const DecodingRequest& request) {
    return {readWithLibrary(request,
                            [](FileBytes bytes, LibraryDecoding& decoding) {
                                // libjxl keeps about three floating-point planes of the picture while it decodes.
                                return decoding.orRefuse([&] {
                                    return decodeJxl(bytes, [&](QSize size) {
                                        // Counted against the cap before the product can overflow: JPEG XL
                                        // declares sides up to 2^30.
                                        constexpr qint64 kPlaneBytes = 12;
                                        const qint64 pixels = qint64{size.width()} * size.height();
                                        decoding.checkSize(size, pixels > kMaxJxlDecoderBytes / kPlaneBytes
                                                                     ? kMaxJxlDecoderBytes
                                                                     : pixels * kPlaneBytes);
                                    });
                                });
                            }),
            false, {}};
}

}  // namespace

const FormatReading kJxlReading{.decode = decode};

bool isJxl(std::span<const std::uint8_t> start) {
    const JxlSignature signature = JxlSignatureCheck(start.data(), start.size());
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

QImage decodeJxl(std::span<const std::uint8_t> file, const std::function<void(QSize)>& checkSize) {
    MemoryAccount account;
    const JxlMemoryManager memory{&account, allocate, release};
    const Decoder decoder(JxlDecoderCreate(&memory));
    JxlDecoder* dec = decoder.get();
    if (dec == nullptr ||
        JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, file.data(), file.size()) != JXL_DEC_SUCCESS) {
        throw ConversionError(QStringLiteral("Damaged picture (libjxl: cannot start decoding)"));
    }
    // The input is not closed: libjxl then says when the data ends before the picture does.

    JxlBasicInfo info{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage image;
    QColorSpace colourSpace;
    std::optional<CodedColour> hdr;
    for (;;) {
        switch (JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO: {
            JxlDecoderGetBasicInfo(dec, &info);
            // Orientations 5 to 8 turn the picture by a quarter.
            const QSize stored(static_cast<int>(std::min<std::uint32_t>(info.xsize, INT32_MAX)),
                               static_cast<int>(std::min<std::uint32_t>(info.ysize, INT32_MAX)));
            const QSize upright = info.orientation >= JXL_ORIENT_TRANSPOSE ? stored.transposed() : stored;
            checkSize(upright);
            // Counted only once the size passes: Debian's libjxl prints what it cannot parse to
            // stderr, and a refused size says enough.
            if (layersOfFirstFrame(file, memory) > kMaxJxlLayers) {
                throw ConversionError(QStringLiteral("Damaged picture: too many layers"));
            }
            const bool deep = info.bits_per_sample > 8;
            format.data_type = deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            const bool alpha = info.alpha_bits > 0;
            image = QImage(upright, deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                         : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888));
            if (image.isNull()) {
                throw notEnoughMemory();
            }
            if (info.alpha_premultiplied) {
                JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
            }
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            // PQ and HLG are mapped to SDR here, from their own signals at 16 bits: lossy
            // pictures are asked for in the colour they were encoded in.
            hdr = hdrColourOf(dec, format, info);
            if (hdr) {
                JxlColorEncoding original{};
                if (!info.uses_original_profile &&
                    (JxlDecoderGetColorAsEncodedProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) !=
                         JXL_DEC_SUCCESS ||
                     JxlDecoderSetPreferredColorProfile(dec, &original) != JXL_DEC_SUCCESS)) {
                    hdr.reset();
                }
            }
            if (hdr) {
                if (format.data_type != JXL_TYPE_UINT16) {
                    format.data_type = JXL_TYPE_UINT16;
                    image = requireImage(
                        QImage(image.size(), image.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64));
                }
                break;
            }
            if (!info.uses_original_profile) {
                // Lossy pictures are stored in XYB: libjxl brings them to sRGB itself.
                JxlColorEncoding sRgb{};
                sRgb.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
                sRgb.white_point = JXL_WHITE_POINT_D65;
                sRgb.primaries = JXL_PRIMARIES_SRGB;
                sRgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
                sRgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
                JxlDecoderSetPreferredColorProfile(dec, &sRgb);
            }
            std::size_t size = 0;
            if (JxlDecoderGetICCProfileSize(dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
                size > 0 && size < (std::size_t{1} << 24)) {
                QByteArray profile(static_cast<qsizetype>(size), '\0');
                if (JxlDecoderGetColorAsICCProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                                   reinterpret_cast<std::uint8_t*>(profile.data()),
                                                   size) == JXL_DEC_SUCCESS) {
                    colourSpace = QColorSpace::fromIccProfile(profile);
                }
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
                size != static_cast<std::size_t>(image.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(dec, &format, image.bits(), size) != JXL_DEC_SUCCESS) {
                throw ConversionError(QStringLiteral("Damaged picture (libjxl: unexpected picture layout)"));
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
        case JXL_DEC_SUCCESS:
            // The first frame is the picture; an animation's others are not decoded.
            if (image.isNull()) {
                throw ConversionError(QStringLiteral("Damaged picture: no pixels"));
            }
            if (hdr) {
                mapHdrToSRgb(image, *hdr);
            } else {
                image.setColorSpace(colourSpace);
            }
            return image;
        case JXL_DEC_NEED_MORE_INPUT:
            throw ConversionError(QStringLiteral("Damaged picture: the data is cut short"));
        case JXL_DEC_ERROR:
        default:
            if (account.refused) {
                throw ConversionError(QString::fromStdString(tooLargeMessage(image.width(), image.height())));
            }
            throw ConversionError(QStringLiteral("Damaged picture (libjxl: the data cannot be decoded)"));
        }
    }
}

}  // namespace hamconv
