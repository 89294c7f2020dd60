#include "conversion/encoding/file_format.h"

#include "conversion/encoding/ilbm_file.h"

namespace ham {

std::optional<FileFormat> formatNamed(std::string_view name) {
    for (const auto& [known, format] : kFormatNames) {
        if (name == known) {
            return format;
        }
    }
    return std::nullopt;
}

const DecodingModel& modelOf(FileFormat format) {
    switch (format) {
    case FileFormat::Ham8: return kHam8Model;
    case FileFormat::Ham6: return kHam6Model;
    default: return kHamFileModel;
    }
}

std::string_view extensionOf(FileFormat format) { return isIlbm(format) ? ".iff" : ".ham"; }

PixelAspect pixelAspectOf(FileFormat format, FrameSize size) {
    return isIlbm(format) ? displayModeFor(size).pixelAspect : PixelAspect{};
}

}  // namespace ham
