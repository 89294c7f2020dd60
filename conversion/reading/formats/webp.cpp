#include "conversion/reading/formats/webp.h"

#include "conversion/reading/byte_fields.h"
#include "conversion/reading/format_reading.h"
#include "conversion/reading/formats/tiff.h"

#include <algorithm>
#include <cstring>

namespace hamconv {
namespace {

// Calls use(type, payload) for each RIFF chunk of a WebP until it returns false.
template <typename Use>
void forEachWebpChunk(std::span<const std::uint8_t> file, Use use) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
        return;
    }
    for (std::uint64_t at = 12; at + 8 <= file.size();) {
        const std::uint64_t length = littleEndian32(&file[at + 4]);
        const std::uint32_t type = bigEndian32(&file[at]);
        const std::uint64_t available = std::min<std::uint64_t>(length, file.size() - (at + 8));
        if (!use(type, file.subspan(at + 8, available))) {
            return;
        }
        at += 8 + length + (length & 1);
    }
}

}  // namespace

const FormatReading kWebpReading = readByQtPlugin({.checkHeader = checkWebp, .orientation = webpExifOrientation});

bool startsAsWebp(std::span<const std::uint8_t> start) {
    return start.size() >= 12 && std::memcmp(start.data(), "RIFF", 4) == 0 && std::memcmp(start.data() + 8, "WEBP", 4) == 0;
}

HeaderCheck checkWebp(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    check.wholeCanvas = true;
    std::int64_t frames = 0;
    bool canvas = false;
    forEachWebpChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("VP8X") && payload.size() >= 10) {
            check.width = std::int64_t{littleEndian24(&payload[4])} + 1;
            check.height = std::int64_t{littleEndian24(&payload[7])} + 1;
            canvas = true;
        } else if (type == fourCc("ANMF") && ++frames > kMaxWebpFrames) {
            check.refusal = "Damaged picture: too many frames";
            return false;
        } else if (!canvas && type == fourCc("VP8 ") && payload.size() >= 10) {
            check.width = (std::int64_t{payload[7]} & 0x3F) << 8 | payload[6];
            check.height = (std::int64_t{payload[9]} & 0x3F) << 8 | payload[8];
            return false;
        } else if (!canvas && type == fourCc("VP8L") && payload.size() >= 5) {
            const std::uint32_t bits = littleEndian32(&payload[1]);
            check.width = std::int64_t{bits & 0x3FFF} + 1;
            check.height = std::int64_t{bits >> 14 & 0x3FFF} + 1;
            return false;
        }
        return true;
    });
    return check;
}

int webpExifOrientation(std::span<const std::uint8_t> file) {
    int orientation = 1;
    forEachWebpChunk(file, [&](std::uint32_t type, std::span<const std::uint8_t> payload) {
        if (type == fourCc("EXIF")) {
            orientation = exifOrientation(payload);
            return false;
        }
        return true;
    });
    return orientation;
}

}  // namespace hamconv
