#include "conversion/reading/formats/ham.h"

#include "conversion/encoding/ham_file.h"
#include "conversion/reading/byte_views.h"
#include "conversion/reading/format_reading.h"

namespace hamconv {
namespace {

Picture::Decoded decode(const DecodingRequest& request) {
    const FileBytes file = bytesOf(request.file.data());
    // The header first: a file named so that is not one is judged by its first bytes alone.
    if (!ham::startsAsHamFile(file)) {
        throw ConversionError(QStringLiteral("Not a HAM file: its first %1 bytes are not a palette of 64 colours")
                                  .arg(ham::kHeaderSize));
    }
    if (file.size() != ham::kFileSize) {
        throw ConversionError(QStringLiteral("Not a HAM file: a HAM file is exactly %1 bytes long, this one is %2")
                                  .arg(ham::kFileSize)
                                  .arg(file.size()));
    }
    if (request.beforeDecoding) {
        // The file, the frame shown and the picture made of it.
        request.beforeDecoding(QSize(ham::kFrameWidth, ham::kFrameHeight),
                               request.file.size() + qint64{ham::kFramePixels} * 8 + kConversionOverheadBytes);
    }
    return {imageOfShown(*ham::decodeHamFile(file)), false, {}};
}

bool takes(const DecodingRequest& request) { return ham::isHamFile(bytesOf(request.file.data())); }

}  // namespace

const FormatReading kHamFileReading{.decode = decode, .takes = takes};

}  // namespace hamconv
