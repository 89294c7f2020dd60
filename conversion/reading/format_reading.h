#pragma once
// How a picture format is read: the decoder that reads it and what the format
// knows around it (what its headers say of cost, orientation and colour, the
// damage its decoder lets through). Each format defines its FormatReading in
// its own file under formats/; the formats' table (picture_formats.h) points
// at it, and the loader (picture.h) follows it. Also the limits and steps the
// formats' readings share.

#include "conversion/encoding/frame.h"
#include "conversion/reading/coded_colour.h"
#include "conversion/reading/picture.h"
#include "conversion/reading/picture_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hamconv {

// What a decoder is handed: the whole file, the format it is read as, Qt's
// reader over the file for that format, and the check to call before decoding.
struct DecodingRequest {
    QBuffer& file;
    const QByteArray& format;
    QImageReader& reader;
    const Picture::BeforeDecoding& beforeDecoding;
};

// The colour a file states where its decoder does not read it.
struct StatedColour {
    std::optional<CodedColour> coded;  // by code points
    bool sRgb = false;                 // sRGB by a stand-in that would read as something else
};

using FileBytes = std::span<const std::uint8_t>;

struct FormatReading {
    // Decodes the file as this format.
    Picture::Decoded (*decode)(const DecodingRequest& request) = nullptr;
    // Whether the decoder takes the file for its own. A file named as this
    // format that it does not take is read as the format it holds, if any.
    // nullptr for formats told by their content before anything else is asked.
    bool (*takes)(const DecodingRequest& request) = nullptr;
    // What the decoder says of a file it cannot read, without the reason;
    // nullptr: the failure's own message.
    QString (*failureWithoutReason)(const DecodingRequest& request) = nullptr;

    // Steps around Qt's plugin, for the formats it reads (readWithQtPlugin); nullptr where there is none.
    // What decoding will cost, read from the headers before anything is spent.
    HeaderCheck (*checkHeader)(FileBytes file) = nullptr;
    // The EXIF orientation (1-8) where the plugin does not read it.
    int (*orientation)(FileBytes file) = nullptr;
    // The colour the file states where the plugin does not read it.
    StatedColour (*colour)(FileBytes file) = nullptr;
    // Whether the data ends before the picture does where the plugin shows it filled in.
    bool (*cutShort)(FileBytes file) = nullptr;
    // A file holding the picture at several sizes: moves the reader to the
    // entry to read, and returns it when it had to be decoded to be chosen.
    QImage (*chooseEntry)(QImageReader& reader, int entriesPresent) = nullptr;
    // Sets the reader to decode at a reduced size where that is worth it, and returns the size it decodes to.
    std::optional<QSize> (*reducedSize)(QImageReader& reader, QSize declared, bool swapped) = nullptr;
    // Decodes, as stored, a file that the plugin would misread; nullopt for the plugin to read it.
    std::optional<QImage> (*decodeInstead)(QImageReader& reader, QSize declared) = nullptr;
};

// Decoders may allocate this much for one picture at 8 bits a channel; larger
// ones are refused before any memory is spent on them. A picture at 16 bits a
// channel may take twice as much, so that it is refused only where it would be
// at 8 bits.
inline constexpr int kMaxDecodedMegabytes = 256;
inline constexpr qint64 kMaxPixels = qint64{kMaxDecodedMegabytes} * 1024 * 1024 / 4;

// Memory a conversion needs besides the decoded picture: the frame, the view,
// the encoders' work and the decoders' small buffers.
inline constexpr qint64 kConversionOverheadBytes = qint64{64} * 1024 * 1024;

// As much of a file as the header checks look at when it cannot be mapped.
inline constexpr qint64 kMaxPeekedBytes = qint64{64} * 1024 * 1024;

// The formats' readings: the table's entries point at them.
const FormatReading* readingOf(const QByteArray& format);

QString tooLargeMessage(QSize size);

// What decoding costs (the formats' table): a decoder's time grows with the
// pixels it makes, however few bytes code them: a picture of one colour at
// 8192 x 8192 takes 1 KB as AVIF and seconds to decode.
void refuseIfCostly(const QByteArray& format, QSize size);

// The image takes over a decoder's pixels rather than copying them.
QImage imageOf(std::vector<std::uint32_t>&& decoded, int width, int height, QImage::Format format);

// The colours our own readers of the Amiga's files show, with their alpha where they have one, as an image.
QImage imageOfShown(const ham::Frame& shown, std::span<const std::uint8_t> alpha = {});

// A picture read by Qt's plugin for the reader's format, with that format's steps around it.
QImage readWithQtPlugin(QImageReader& reader, const Picture::BeforeDecoding& beforeDecoding = {});

// The reading of a format by Qt's plugin alone, and its steps for a format that has its own.
Picture::Decoded decodeWithQtPlugin(const DecodingRequest& request);
bool qtPluginTakes(const DecodingRequest& request);
QString qtPluginFailure(const DecodingRequest& request);
extern const FormatReading kQtPluginReading;

// A format read by Qt's plugin with these steps of its own around it.
constexpr FormatReading readByQtPlugin(FormatReading steps) {
    steps.decode = decodeWithQtPlugin;
    steps.takes = qtPluginTakes;
    steps.failureWithoutReason = qtPluginFailure;
    return steps;
}

// A picture read by a library of its own (HEIF, AVIF, JPEG XL) from the whole
// file, with the same checks before it decodes.
class LibraryDecoding {
public:
    explicit LibraryDecoding(const DecodingRequest& request) : request_(request) {}
    // To call once the header has given a size, with the memory the library holds besides the picture.
    void checkSize(QSize size, qint64 decoderBytes);
    // Runs the decoding. Libraries report memory they could not have as damage
    // of one kind or another: such a failure is reported as what it is.
    QImage orRefuse(const std::function<QImage()>& decode);

private:
    const DecodingRequest& request_;
    qint64 estimate_ = 0;
};
QImage readWithLibrary(const DecodingRequest& request,
                       const std::function<QImage(FileBytes file, LibraryDecoding& decoding)>& decode);

}  // namespace hamconv
