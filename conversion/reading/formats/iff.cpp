#include "conversion/reading/formats/iff.h"

#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"

namespace hamconv {
namespace {

ConversionError unreadable(const std::string& problem) {
    return ConversionError(QStringLiteral("Unable to read the IFF picture: %1").arg(QString::fromStdString(problem)));
}

Picture::Decoded decode(const DecodingRequest& request) {
    const FileBytes file = bytesOf(request.file.data());
    const ham::IlbmSizeReading header = ham::readIlbmSize(file);
    if (!header.size) {
        throw unreadable(header.problem);
    }
    if (request.beforeDecoding) {
        // The file, what the reader holds, and the picture made of what it shows.
        const auto pixels = static_cast<qint64>(header.size->pixels());
        request.beforeDecoding(QSize(header.size->width, header.size->height),
                               request.file.size() + pixels * qint64{ham::kMaxIlbmReadingBytesPerPixel + 4} +
                                   kConversionOverheadBytes);
    }
    const ham::IlbmReading read = ham::readIlbm(file);
    if (!read.picture) {
        throw unreadable(read.problem);
    }
    return {imageOfShown(read.picture->shown, read.picture->alpha), false, read.picture->pixelAspect};
}

bool takes(const DecodingRequest& request) { return ham::isIffPicture(bytesOf(request.file.data())); }

}  // namespace

const FormatReading kIffReading{.decode = decode, .takes = takes};

}  // namespace hamconv
