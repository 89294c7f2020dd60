#pragma once
// The parts of reading a picture that make it look as a photo viewer shows it:
// the largest entry of an icon file, sRGB colours, and the checks for damaged
// files that Qt's decoders let through.

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QString>

class QIODevice;
class QImageReader;

namespace hamconv {

class DecoderMessages;

// Whether the picture's orientation turns it by a quarter: stored sizes are then transposed.
inline bool swapsSides(QImageIOHandler::Transformations transformation) {
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// Icon files hold the same picture at several sizes: moves the reader to the
// largest entry (ties: the deepest colour). Entries whose size the decoder
// cannot tell without decoding them (ICNS) are decoded; the chosen one is
// returned when it was, a null image otherwise. Only the first entriesPresent
// entries are looked at: a header may count more than the file holds.
QImage chooseLargestIconEntry(QImageReader& reader, int entriesPresent);

// Brings a picture whose decoder found a colour space other than sRGB (an ICC
// profile, PNG gamma and chromaticities) to sRGB. A profile that Qt could not
// read leaves no colour space behind and the pixels as stored.
void convertToSRgb(QImage& image);

// Throws ConversionError when the decoder read a picture that the file cuts
// short: a JPEG whose data ends before its last rows, or a GIF whose first
// picture's data stops before all its pixels.
void refuseIfCutShort(const QByteArray& format, QIODevice& device, const DecoderMessages& messages);

// The format the device's content is in, as far as Qt's decoders and our own
// signatures can tell (and for TGA, its footer); the device is left at its start.
QByteArray contentFormat(QIODevice& device);

// The format of the device's content (from its current position) if its first
// bytes tell it without doubt and Qt's plugins do not know it: "heif", "avif",
// "jxl", or a format that is not read ("psd", "jp2", ...). Empty otherwise.
QByteArray ownContentFormat(QIODevice& device);

// Said of a file whose content is not what its extension says: "the file holds a WEBP picture".
QString holdsNote(const QByteArray& format);

}  // namespace hamconv
