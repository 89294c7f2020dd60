#pragma once
// The parts of reading a picture that every format shares: sRGB colours, its
// orientation's effect on its sides, and what a file's content says it holds.

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QString>

class QIODevice;

namespace hamconv {

// Whether the picture's orientation turns it by a quarter: stored sizes are then transposed.
inline bool swapsSides(QImageIOHandler::Transformations transformation) {
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// Brings a picture whose decoder found a colour space other than sRGB (an ICC
// profile, PNG gamma and chromaticities) to sRGB. A profile that Qt could not
// read leaves no colour space behind and the pixels as stored.
void convertToSRgb(QImage& image);

// The format the device's content is in, as far as Qt's decoders and our own
// signatures can tell (and for TGA, its footer; for a HAM file, its header and
// length); the device is left at its start.
QByteArray contentFormat(QIODevice& device);

// The format of the device's content (from its current position) if its first
// bytes tell it without doubt and Qt's plugins do not know it: "heif", "avif",
// "jxl", "iff", or a format that is not read ("psd", "jp2", ...). Empty otherwise.
QByteArray ownContentFormat(QIODevice& device);

// Said of a file whose content is not what its extension says: "the file holds a WEBP picture".
QString holdsNote(const QByteArray& format);

}  // namespace hamconv
