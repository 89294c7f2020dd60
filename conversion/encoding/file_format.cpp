#include "conversion/encoding/file_format.h"

#include "conversion/encoding/ilbm_file.h"

namespace ham {

const FormatKind& kindOf(FileFormat format) {
    for (const FormatKind& kind : kFormats) {
        if (kind.format == format) {
            return kind;
        }
    }
    return kFormats[0];
}

std::optional<FileFormat> formatNamed(std::string_view name) {
    for (const FormatKind& kind : kFormats) {
        if (name == kind.name) {
            return kind.format;
        }
    }
    return std::nullopt;
}

PixelAspect pixelAspectOf(FileFormat format, FrameSize size) {
    return isIlbm(format) ? displayModeFor(size).pixelAspect : PixelAspect{};
}

}  // namespace ham
