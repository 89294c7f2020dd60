#include "conversion/reading/formats/jpeg.h"

#include "conversion/reading/byte_fields.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/jpeg_cmyk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace hamconv {
namespace {

// A JPEG frame's components as libjpeg lays out their blocks.
struct JpegComponent {
    int id = 0;
    int h = 1;
    int v = 1;
    std::int64_t blocks = 0;  // padded to whole MCUs, as libjpeg stores them
};

bool isFrameHeader(std::uint8_t marker) {
    // C0-CF but not DHT (C4), JPG (C8) or DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg's own progressive scripts have 6 scans for grey and 10 for colour.
constexpr int kUsualJpegScans = 16;

bool isProgressive(std::uint8_t marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

// From just past an SOS header to the marker that ends its entropy-coded data:
// FF 00 is a stuffed FF byte and FF D0-D7 a restart, both inside the scan.
std::size_t skipEntropyCodedData(std::span<const std::uint8_t> file, std::size_t at) {
    const std::size_t size = file.size();
    while (at < size) {
        const void* ff = std::memchr(file.data() + at, 0xFF, size - at);
        if (ff == nullptr) {
            return size;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - file.data());
        if (at + 1 >= size) {
            return size;
        }
        const std::uint8_t next = file[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
        } else if (next == 0xFF) {
            at += 1;  // a fill byte before a marker
        } else {
            return at;
        }
    }
    return size;
}

// The libjpeg reduction Qt asks for when a scaled size is set: the least of
// 1/8 ... 8/8 that still covers the scaled size.
int jpegEighths(QSize declared, QSize scaled) {
    const double f = std::min(double(declared.width()) / scaled.width(), double(declared.height()) / scaled.height());
    return std::clamp(static_cast<int>(std::ceil(8 / f)), 1, 8);
}

// A large JPEG is decoded at a fraction of its size (1/2, 1/4 or 1/8, still
// larger than the frame), which is much faster and smaller; the decoder then
// scales it the rest of the way with smoothing.
std::optional<QSize> reducedSize(QImageReader& reader, QSize declared, bool swapped) {
    const QSize upright = swapped ? declared.transposed() : declared;
    if (upright.width() < 2 * ham::kFrameWidth || upright.height() < 2 * ham::kFrameHeight) {
        return std::nullopt;
    }
    const QSize frame(ham::kFrameWidth, ham::kFrameHeight);
    reader.setScaledSize(swapped ? frame.transposed() : frame);
    const int eighths = jpegEighths(declared, reader.scaledSize());
    return QSize((declared.width() * eighths + 7) / 8, (declared.height() * eighths + 7) / 8);
}

// CMYK with its own profile: Qt's decoder would ignore the profile.
std::optional<QImage> decodeCmyk(QImageReader& reader, QSize declared) {
    const QByteArray cmyk = withAllBytes(*reader.device(), kMaxPeekedBytes, jpegCmykProfile);
    if (cmyk.isEmpty()) {
        return std::nullopt;
    }
    const int eighths = reader.scaledSize().isValid() ? jpegEighths(declared, reader.scaledSize()) : 8;
    return withAllBytes(*reader.device(), kMaxPeekedBytes, [&](std::span<const std::uint8_t> bytes) {
        return decodeCmykJpeg(bytes, cmyk, eighths);
    });
}

}  // namespace

const FormatReading kJpegReading = readByQtPlugin({
    .checkHeader = checkJpeg,
    .reducedSize = reducedSize,
    .decodeInstead = decodeCmyk,
});

bool startsAsJpeg(std::span<const std::uint8_t> start) { return start.size() >= 2 && start[0] == 0xFF && start[1] == 0xD8; }

HeaderCheck checkJpeg(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    const std::size_t size = file.size();
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return check;
    }
    std::vector<JpegComponent> components;
    std::int64_t frameBlocks = 0;
    bool progressive = false;
    std::int64_t weight = 1;

    // The limits are checked as soon as the scans reach them, so that walking
    // a file never costs more than the file's length.
    const auto refuseIfOverLimits = [&] {
        if (check.wholeCoefficients && check.decoderBytes > kMaxDecoderBytes) {
            check.refusal = tooLargeMessage(check.width, check.height);
        } else if (check.scans > kMaxJpegScans) {
            check.refusal = "Damaged picture: too many scans";
        } else if (check.segments > kMaxJpegSegments) {
            check.refusal = "Damaged picture: too many segments";
        } else if (weight * (check.blockScans + (check.wholeCoefficients ? frameBlocks : 0)) > kMaxJpegBlockScans) {
            // Few scans that are too much work mean a picture too large for them.
            check.refusal = check.scans > kUsualJpegScans ? "Damaged picture: too many scans"
                                                          : tooLargeMessage(check.width, check.height);
        }
        return !check.refusal.empty();
    };

    std::size_t at = 2;
    while (at < size) {
        // Anything between segments is skipped, as libjpeg does; FF bytes before a marker are fill.
        while (at < size && file[at] != 0xFF) {
            ++at;
        }
        while (at < size && file[at] == 0xFF) {
            ++at;
        }
        if (at >= size) {
            break;
        }
        const std::uint8_t marker = file[at++];
        if (marker == 0xD9) {
            break;  // end of picture
        }
        // FF 00 is no marker: libjpeg skips it as garbage and reads on, and so must the walk.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a segment
        }
        if (at + 2 > size) {
            break;
        }
        const std::size_t length = bigEndian16(&file[at]);
        if (length < 2) {
            // libjpeg skips nothing for such a length and reads on after it.
            at += 2;
            continue;
        }
        ++check.segments;
        const std::uint8_t* segment = &file[at + 2];
        const std::size_t available = std::min(length - 2, size - (at + 2));
        const std::size_t next = at + length;

        if (isFrameHeader(marker) && components.empty() && available >= 6) {
            check.height = bigEndian16(segment + 1);
            check.width = bigEndian16(segment + 3);
            const std::size_t count = segment[5];
            int hMax = 1;
            int vMax = 1;
            for (std::size_t i = 0; i < count && 6 + 3 * i + 2 < available; ++i) {
                const std::uint8_t* c = segment + 6 + 3 * i;
                JpegComponent component;
                component.id = c[0];
                component.h = std::clamp(c[1] >> 4, 1, 4);
                component.v = std::clamp(c[1] & 0x0F, 1, 4);
                hMax = std::max(hMax, component.h);
                vMax = std::max(vMax, component.v);
                components.push_back(component);
            }
            const std::int64_t mcuColumns = ceilDiv(check.width, 8 * hMax);
            const std::int64_t mcuRows = ceilDiv(check.height, 8 * vMax);
            for (JpegComponent& component : components) {
                component.blocks = mcuColumns * component.h * mcuRows * component.v;
                frameBlocks += component.blocks;
            }
            progressive = isProgressive(marker);
            weight = marker >= 0xC9 ? kArithmeticBlockWeight : 1;
            // Without whole coefficients libjpeg keeps only a row of MCUs at a time, and its output rows.
            check.decoderBytes = mcuColumns * 8 * hMax * 8 * vMax * static_cast<std::int64_t>(components.size()) * 2;
        } else if (marker == 0xDA) {
            ++check.scans;
            if (!components.empty()) {
                const std::size_t inScan = available >= 1 ? segment[0] : 0;
                // A progressive picture, or one whose first scan has only some of the components, is
                // gathered whole in coefficients: 64 of 2 bytes a block.
                if (check.scans == 1 && (progressive || inScan < components.size())) {
                    check.wholeCoefficients = true;
                    check.decoderBytes = frameBlocks * 64 * 2;
                }
                for (std::size_t i = 0; i < inScan && 1 + 2 * i < available; ++i) {
                    for (const JpegComponent& component : components) {
                        if (component.id == segment[1 + 2 * i]) {
                            check.blockScans += component.blocks;
                            break;
                        }
                    }
                }
            }
            if (refuseIfOverLimits()) {
                return check;
            }
            at = skipEntropyCodedData(file, std::min(next, size));
            continue;
        }
        if (check.segments > kMaxJpegSegments && refuseIfOverLimits()) {
            return check;
        }
        at = next;
    }
    refuseIfOverLimits();
    return check;
}

}  // namespace hamconv
