/*
 * Checks the limits put on a picture before its pixels are decoded, and the way a load reports
 * what goes past them. The upper part builds small files byte by byte, mostly headers with little
 * or no pixel data, and hands them straight to the per-format header checks, which answer with a
 * HeaderCheck or an orientation instead of throwing. The lower part writes whole files to a
 * temporary directory and sends them through Picture::load or Picture::decode, where a refusal
 * arrives as a ConversionError. The last tests also pin down when decode calls its callback: after
 * the limits are checked, and early enough for the callback to stop the decode.
 */
#include "conversion/reading/byte_views.h"
#include "conversion/reading/picture.h"
#include "conversion/reading/formats/gif.h"
#include "conversion/reading/formats/heif.h"
#include "conversion/reading/formats/icon.h"
#include "conversion/reading/formats/jpeg.h"
#include "conversion/reading/formats/png.h"
#include "conversion/reading/formats/tiff.h"
#include "conversion/reading/formats/webp.h"
#include "tests/fixtures.h"
#include "tests/hostile_pictures.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

namespace hamconv {
namespace {

using test::TiffTag;

// ---- JPEG headers, marker by marker: the walk reads no entropy-coded data.

QByteArray bigEndian16(int v) { return QByteArray{} + char(v >> 8 & 0xFF) + char(v & 0xFF); }

// The length field counts its own two bytes but not the marker, hence the + 2: an empty body gives
// a length of 2. A body can hold at most 65533 bytes before the 16-bit field wraps.
QByteArray segment(int marker, const QByteArray& body) {
    return QByteArray("\xFF") + char(marker) + bigEndian16(static_cast<int>(body.size()) + 2) + body;
}

// Components as (id, horizontal, vertical sampling).
using Components = std::vector<std::tuple<int, int, int>>;
// With 2 x 2 luma sampling an MCU covers 16 x 16 pixels and holds 4 + 1 + 1 = 6 blocks. The block
// counts expected below rest on this.
const Components kColour420 = {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}};
// Without subsampling an MCU is 8 x 8 pixels and holds one block of each component, so 64 x 64
// pixels make 64 blocks a component and 192 in all.
const Components kColour444 = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
const Components kGrey = {{1, 1, 1}};

// The body is the sample precision, then height before width as JPEG orders them, then three bytes
// a component. Both sampling factors share one byte, the horizontal one in the high half: 2 and 2
// become 0x22. Each factor must therefore stay below 16.
QByteArray frameHeader(int marker, int width, int height, const Components& components) {
    QByteArray body = QByteArray(1, 8) + bigEndian16(height) + bigEndian16(width) + char(components.size());
    for (const auto& [id, h, v] : components) {
        body += QByteArray{} + char(id) + char(h << 4 | v) + char(0);
    }
    // The marker picks the kind of coding the cases need: C0 baseline, C2 progressive, C9
    // arithmetic.
    return segment(marker, body);
}

// A scan of the given components, followed by its entropy-coded data.
QByteArray scan(const std::vector<int>& ids, const QByteArray& data = QByteArray("\x12\x34\x56", 3)) {
    QByteArray body(1, char(ids.size()));
    for (const int id : ids) {
        body += QByteArray{} + char(id) + char(0);
    }
    // The three bytes after the components are the first and last coefficient, 0 and 63, and the
    // bit position. Each scan claims the full range, progressive ones too, which a real encoder
    // would not write; the header walk is all that reads it.
    return segment(0xDA, body + QByteArray("\x00\x3F\x00", 3)) + data;
}

// Each scan names the same components, so the block work grows evenly: count times the blocks of
// one scan.
QByteArray scans(const std::vector<int>& ids, int count) {
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        all += scan(ids);
    }
    return all;
}

// Only the start and end markers are added. There are no quantisation or Huffman tables, so these
// files suit the header walk and not a real decode.
QByteArray jpeg(const QByteArray& body) { return QByteArray("\xFF\xD8", 2) + body + QByteArray("\xFF\xD9", 2); }

struct JpegCase {
    const char* name;
    QByteArray file;
    // Empty means the header check lets the file through. That includes files that are cut or are
    // no JPEG at all: the check refuses only what goes past a limit and leaves other damage to the
    // decoder.
    std::string refusal;
    // The scans counted when the walk ended. In a refused file this includes the scan that passed
    // the limit, so 400 scans in the file are expected as 301.
    int scans;
    // True when the coefficients of the whole picture have to be held in memory at once: for a
    // progressive file, or a sequential one whose first scan leaves out components.
    bool wholeCoefficients;
    // The sum, over the scans, of the blocks each one covers. In the progressive case the scan of
    // all components adds 562500, the one of component 1 adds 375000 and the one of component 3
    // adds 93750: 1031250 in all.
    std::int64_t blockScans;  // -1: not looked at
};

class JpegHeaderTest : public testing::TestWithParam<JpegCase> {};

// The cases place the segment limit at 2048. 2046 comments, a frame header and a scan just pass,
// while 2049 comments are refused before any scan is seen. Segments between scans add to the same
// count: a frame header and two rounds of 1001 make 2003, so the third round is refused with 2
// scans counted.
TEST_P(JpegHeaderTest, WalkCountsScansAndBlocksAndRefusesPastTheLimits) {
    const JpegCase& c = GetParam();
    const HeaderCheck check = checkJpeg(bytesOf(c.file));
    EXPECT_EQ(check.refusal, c.refusal);
    EXPECT_EQ(check.scans, c.scans);
    EXPECT_EQ(check.wholeCoefficients, c.wholeCoefficients);
    if (c.blockScans >= 0) {
        EXPECT_EQ(check.blockScans, c.blockScans);
    }
}

// Shared by two different limits: the number of scans, and the blocks they cover together. A 4096
// x 4096 grey picture has 512 x 512 = 262144 blocks a scan and is stopped at its 114th scan, long
// before the 301st.
const std::string kTooManyScans = "Damaged picture: too many scans";

// 6000 x 4000 in 4:2:0 is 375 x 250 MCUs: 375000 luma blocks and 93750 of each chroma.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegHeaderTest,
    testing::Values(
        JpegCase{"baseline", jpeg(frameHeader(0xC0, 6000, 4000, kColour420) + scan({1, 2, 3})), "", 1, false, 562500},
        JpegCase{"progressive",
                 jpeg(frameHeader(0xC2, 6000, 4000, kColour420) + scan({1, 2, 3}) + scan({1}) + scan({3})), "", 3,
                 true, 562500 + 375000 + 93750},
        // A first scan with only some of the components needs every coefficient kept, as a progressive one does.
        JpegCase{"sequential in separate scans",
                 jpeg(frameHeader(0xC0, 64, 64, kColour444) + scan({1}) + scan({2}) + scan({3})), "", 3, true, 192},
        // FF 00 is a data byte and FF D0-D7 a restart: neither ends the scan; FF FF is fill before a marker.
        JpegCase{"stuffed bytes and restarts",
                 jpeg(frameHeader(0xC2, 64, 64, kGrey) +
                      scan({1}, QByteArray("\x01\xFF\x00\xDA\xFF\xD3\x02\xFF\x00\xFF\xFF\xD7\x03", 13)) +
                      QByteArray("\xFF\xFF", 2) + scan({1})),
                 "", 2, true, 128},
        JpegCase{"progressive 65500 square",
                 jpeg(frameHeader(0xC2, 65500, 65500, kColour420) + scan({1, 2, 3})),
                 "Picture too large: 65500 x 65500 pixels", 1, true, -1},
        // 320 MiB of coefficients is 2621440 blocks: 1619 x 1619 of them fit, 1620 x 1620 do not.
        JpegCase{"coefficients at the limit", jpeg(frameHeader(0xC2, 12952, 12952, kGrey) + scans({1}, 6)), "", 6,
                 true, 6 * 1619 * 1619},
        JpegCase{"coefficients past the limit", jpeg(frameHeader(0xC2, 12960, 12960, kGrey) + scan({1})),
                 "Picture too large: 12960 x 12960 pixels", 1, true, -1},
        JpegCase{"300 scans", jpeg(frameHeader(0xC2, 64, 64, kGrey) + scans({1}, 300)), "", 300, true, 300 * 64},
        JpegCase{"301 scans", jpeg(frameHeader(0xC2, 64, 64, kGrey) + scans({1}, 400)), kTooManyScans, 301, true,
                 -1},
        // 200 scans of 262144 blocks are too much work though there are not 300 of them.
        JpegCase{"many scans of a large picture", jpeg(frameHeader(0xC2, 4096, 4096, kGrey) + scans({1}, 200)),
                 kTooManyScans, 114, true, -1},
        // 16 scans are usual: then the picture is too large for them. 1920000 blocks
        // reach the limit at the 15th scan of them all.
        JpegCase{"usual scans of too many blocks",
                 jpeg(frameHeader(0xC2, 6400, 6400, kColour444) + scans({1, 2, 3}, 20)),
                 "Picture too large: 6400 x 6400 pixels", 15, true, -1},
        // One pass over 14 million blocks is fine in Huffman coding, not in arithmetic coding.
        JpegCase{"huffman 30000 square", jpeg(frameHeader(0xC0, 30000, 30000, kGrey) + scan({1})), "", 1, false,
                 3750 * 3750},
        JpegCase{"arithmetic 30000 square", jpeg(frameHeader(0xC9, 30000, 30000, kGrey) + scan({1})),
                 "Picture too large: 30000 x 30000 pixels", 1, false, 3750 * 3750},
        JpegCase{"scans not of the frame's components",
                 jpeg(frameHeader(0xC0, 64, 64, kGrey) + scan({7}) + scan({1})), "", 2, false, 64},
        // Whatever libjpeg reads past, the walk reads past too: FF 00 and a length below 2 between segments.
        JpegCase{"garbage between segments",
                 jpeg(QByteArray("\xFF\x00\x00\x01", 4) + segment(0xE1, {}).left(2) + QByteArray(2, '\0') +
                      frameHeader(0xC2, 30219, 41144, kColour420) + QByteArray("\xFF\x00\x03", 3) + scan({1})),
                 "Picture too large: 30219 x 41144 pixels", 1, true, -1},
        // Comment and application segments cost libjpeg the square of their number; every segment counts.
        JpegCase{"2046 empty comments and 2 more segments", jpeg(segment(0xFE, {}).repeated(2046) + frameHeader(0xC0, 64, 64, kGrey) +
                                             scan({1})),
                 "", 1, false, 64},
        JpegCase{"2049 empty comments", jpeg(segment(0xFE, {}).repeated(2049) + frameHeader(0xC0, 64, 64, kGrey) +
                                             scan({1})),
                 "Damaged picture: too many segments", 0, false, 0},
        JpegCase{"segments between scans",
                 jpeg(frameHeader(0xC2, 64, 64, kGrey) + (segment(0xE2, {}).repeated(1000) + scan({1})).repeated(3)),
                 "Damaged picture: too many segments", 2, true, -1},
        JpegCase{"no frame", jpeg(scan({1})), "", 1, false, 0},
        JpegCase{"cut in a segment", jpeg(frameHeader(0xC2, 64, 64, kGrey)).left(12), "", 0, false, 0},
        JpegCase{"not a JPEG", QByteArray("GIF89a"), "", 0, false, 0}),
    [](const testing::TestParamInfo<JpegCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name and demands
        // that names differ, so two cases must not differ in punctuation alone. "300 scans"
        // becomes "300_scans".
        std::string name = info.param.name;
        for (char& c : name) {
            // Without the cast a char above 127 could reach isalnum as a negative number, which is
            // undefined.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// 6000 x 4000 in 4:2:0 is 375 x 250 MCUs of 6 blocks, 562500 blocks; at 64 coefficients of two
// bytes each that makes 72000000 bytes.
TEST(JpegHeader, CoefficientMemoryIsTwoBytesForEachOfEveryBlocksSixtyFour) {
    const HeaderCheck check = checkJpeg(bytesOf(jpeg(frameHeader(0xC2, 6000, 4000, kColour420) + scan({1, 2, 3}))));
    EXPECT_EQ(check.width, 6000);
    EXPECT_EQ(check.height, 4000);
    EXPECT_EQ(check.decoderBytes, 562500 * 64 * 2);
}

// ---- Icon files: the entries they really hold, however many their header counts.

QByteArray icns(int entries) {
    // The file's length field stays zero, so the counts expected below can come only from walking
    // the entries themselves.
    QByteArray file = QByteArray("icns") + QByteArray(4, '\0');
    for (int i = 0; i < entries; ++i) {
        // An entry's length is a 32-bit number, written here as two halves, and counts the 8 bytes
        // of its own type and length: 12 for 4 bytes of data.
        file += QByteArray("ic07") + bigEndian16(0) + bigEndian16(12) + QByteArray(4, 'x');
    }
    return file;
}

// Entries of 4 bytes of data each, after the directory of those present.
QByteArray ico(int declared, int present) {
    // The declared count is written as given and does not affect what follows, so the header can
    // claim more entries than the directory holds.
    QByteArray file = QByteArray("\0\0\x01\0", 4) + char(declared & 0xFF) + char(declared >> 8);
    for (int i = 0; i < present; ++i) {
        // Data starts behind the 6-byte header and 16 bytes for each entry present: with two
        // entries at 38 and 42. Only the low 16 bits of the offset are written, so the file must
        // stay below 64 KiB.
        const int at = 6 + 16 * present + 4 * i;
        file += QByteArray(8, '\x10') + QByteArray("\x04\0\0\0", 4) + char(at & 0xFF) + char(at >> 8) +
                QByteArray(2, '\0');
    }
    return file + QByteArray(4 * present, 'd');
}

// An entry counts only if its data lies wholly in the file. ico(2, 2) is 46 bytes long; with one
// byte gone its second entry, at 42 to 46, drops out and the first remains. An ICNS entry of
// length 4 is shorter than its own 8-byte header and ends the walk without a refusal.
TEST(IconHeader, EntriesAreThoseInTheFileAndTheirNumberIsBounded) {
    const struct {
        const char* name;
        QByteArray file;
        int entries;
        std::string refusal;
    } cases[] = {
        {"ico as counted", ico(3, 3), 3, ""},
        {"ico counting more than it holds", ico(2, 1), 1, ""},
        {"ico counting 65535", ico(65535, 2), 2, ""},
        {"ico cut in its last entry's data", ico(2, 2).chopped(1), 1, ""},
        {"ico entry past the end", ico(1, 1).left(22) + QByteArray(3, 'd'), 0, ""},
        {"icns at the limit", icns(kMaxIconFileEntries), kMaxIconFileEntries, ""},
        {"icns past the limit", icns(kMaxIconFileEntries + 1), kMaxIconFileEntries + 1,
         "Damaged picture: too many entries"},
        {"icns entry shorter than its header", QByteArray("icns\0\0\0\x10ic07\0\0\0\x04", 16), 0, ""},
    };
    for (const auto& c : cases) {
        const HeaderCheck check = checkIcon(bytesOf(c.file));
        EXPECT_EQ(check.entries, c.entries) << c.name;
        EXPECT_EQ(check.refusal, c.refusal) << c.name;
    }
}

// The picture drawn is 2 x 2 while the screen declares 8192 x 8193, so reading the frame's size
// instead would show. The two sides differ to catch a swap.
TEST(GifHeader, TheLogicalScreenIsTheSizeDecoded) {
    const HeaderCheck check = checkGif(bytesOf(test::withGifScreen(test::gifOf(QImage(2, 2, QImage::Format_RGB32)),
                                                                    8192, 8193)));
    EXPECT_EQ(check.width, 8192);
    EXPECT_EQ(check.height, 8193);
}

// ---- TIFF headers: the first picture's tags.

std::vector<TiffTag> tiffTags(quint32 width, quint32 height, quint32 samples, quint32 rowsPerStrip) {
    // Each entry is tag, type, count and value; type 3 is a 16-bit and type 4 a 32-bit number.
    // They stand in ascending order of tag, as TIFF requires of a directory.
    return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {277, 3, 1, samples}, {278, 4, 1, rowsPerStrip}};
}

// Sorting keeps the directory ascending wherever the added tags belong. A tag given twice stays in
// twice; nothing is replaced.
std::vector<TiffTag> withTags(std::vector<TiffTag> tags, const std::vector<TiffTag>& more) {
    tags.insert(tags.end(), more.begin(), more.end());
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    return tags;
}

struct TiffCase {
    const char* name;
    QByteArray file;
    // Empty for a file the check lets through, whether it is within the limits or its directory
    // cannot be read.
    std::string refusal;
};

class TiffHeaderTest : public testing::TestWithParam<TiffCase> {};

TEST_P(TiffHeaderTest, RowsStripsAndTilesAreBounded) {
    EXPECT_EQ(checkTiff(bytesOf(GetParam().file)).refusal, GetParam().refusal);
}

// Holds only width and height, so all else falls to the defaults. The 32-bit values are written as
// two 16-bit halves, high one first: 60000000 is 0x03938700, written as 0x0393 and 0x8700. The
// four zero bytes at the end say that no directory follows.
QByteArray bigEndianTiff(quint32 width, quint32 height) {
    QByteArray tiff("MM\0*\0\0\0\x08\0\x02", 10);
    for (const auto& [tag, value] : {std::pair{256, width}, std::pair{257, height}}) {
        tiff += bigEndian16(tag) + bigEndian16(4) + QByteArray("\0\0\0\x01", 4) + bigEndian16(int(value >> 16)) +
                bigEndian16(int(value & 0xFFFF));
    }
    return tiff + QByteArray(4, '\0');
}

// A little-endian BigTIFF of the given (tag, type, value) entries, each of count 1.
QByteArray bigTiff(const std::vector<std::tuple<int, int, quint64>>& tags) {
    QByteArray tiff("II+\0\x08\0\0\0", 8);
    // Writes the lowest bytes first, as many as asked for: 257 in two bytes gives 01 01, 16 in
    // eight gives 10 and seven zeros. At most 8 bytes may be asked for, or the shift would reach
    // the width of the value.
    const auto little = [](quint64 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i) {
            out += char(v >> (8 * i) & 0xFF);
        }
        return out;
    };
    // The directory starts at 16, right behind the header. BigTIFF widens the entry count, each
    // value's count, the value itself and the next directory's offset to 8 bytes, so an entry
    // takes 20 bytes.
    tiff += little(16, 8) + little(tags.size(), 8);
    for (const auto& [tag, type, value] : tags) {
        tiff += little(quint64(tag), 2) + little(quint64(type), 2) + little(1, 8) + little(value, 8);
    }
    return tiff + little(0, 8);
}

// The limits are 2^20 = 1048576 rows and 2^17 = 131072 strips or tiles, both inclusive. The planar
// picture passes the second with 50000 strips for each of 3 samples, 150000 in all. Tiles of 16 x
// 16 make 256 x 256 = 65536 at 4096 square, which fits, but 512 x 512 = 262144 at 8192 square.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffHeaderTest,
    testing::Values(
        TiffCase{"photo", test::tiffOf(tiffTags(6000, 4000, 3, 16), {}), ""},
        TiffCase{"tall", test::tiffOf(tiffTags(1, 60'000'000, 1, 60'000'000), {}),
                 "Picture too large: 1 x 60000000 pixels"},
        TiffCase{"rows at the limit", test::tiffOf(tiffTags(4, 1 << 20, 1, 1 << 20), {}), ""},
        TiffCase{"rows past the limit", test::tiffOf(tiffTags(4, (1 << 20) + 1, 1, 1 << 20), {}),
                 "Picture too large: 4 x 1048577 pixels"},
        TiffCase{"strips at the limit", test::tiffOf(tiffTags(1000, 1 << 17, 1, 1), {}), ""},
        TiffCase{"strips past the limit", test::tiffOf(tiffTags(1000, (1 << 17) + 1, 1, 1), {}),
                 "Picture too large: 1000 x 131073 pixels"},
        TiffCase{"no rows per strip is one strip", test::tiffOf(tiffTags(1000, 100000, 3, 0), {}), ""},
        // Planar pictures have strips for each sample.
        TiffCase{"planar strips", test::tiffOf(withTags(tiffTags(100, 50000, 3, 1), {{284, 3, 1, 2}}), {}),
                 "Picture too large: 100 x 50000 pixels"},
        TiffCase{"tiles within the limit",
                 test::tiffOf(withTags(tiffTags(4096, 4096, 3, 0), {{322, 3, 1, 16}, {323, 3, 1, 16}}), {}), ""},
        TiffCase{"too many tiles",
                 test::tiffOf(withTags(tiffTags(8192, 8192, 3, 0), {{322, 3, 1, 16}, {323, 3, 1, 16}}), {}),
                 "Picture too large: 8192 x 8192 pixels"},
        TiffCase{"a tile larger than the picture",
                 test::tiffOf(withTags(tiffTags(100, 100, 3, 0), {{322, 4, 1, 65536}, {323, 4, 1, 65536}}), {}),
                 "Damaged picture: tiles too large"},
        TiffCase{"big-endian", bigEndianTiff(1, 60'000'000), "Picture too large: 1 x 60000000 pixels"},
        // libtiff reads a size of any integer type; a signed one when it is not negative.
        TiffCase{"height as a signed long", test::tiffOf({{256, 3, 1, 1}, {257, 9, 1, 60'000'000}}, {}),
                 "Picture too large: 1 x 60000000 pixels"},
        TiffCase{"negative height", test::tiffOf({{256, 3, 1, 1}, {257, 9, 1, 0xFFFFFFFF}}, {}), ""},
        TiffCase{"BigTIFF", bigTiff({{256, 4, 6000}, {257, 4, 4000}, {277, 3, 3}, {278, 16, 16}}), ""},
        TiffCase{"tall BigTIFF", bigTiff({{256, 3, 1}, {257, 16, 60'000'000}}),
                 "Picture too large: 1 x 60000000 pixels"},
        TiffCase{"BigTIFF of many tiles",
                 bigTiff({{256, 4, 8192}, {257, 4, 8192}, {322, 3, 16}, {323, 3, 16}}),
                 "Picture too large: 8192 x 8192 pixels"},
        // Values near the largest a header can hold: no arithmetic on them may overflow.
        TiffCase{"BigTIFF of tiles near 2^63",
                 bigTiff({{256, 16, 0x6000'0000'0000'0000}, {257, 16, 0x6000'0000'0000'0000},
                          {258, 16, 0x7FFF'FFFF'FFFF'FFFF}, {322, 16, 0x6000'0000'0000'0000},
                          {323, 16, 0x6000'0000'0000'0000}}),
                 "Picture too large: 6917529027641081856 x 6917529027641081856 pixels"},
        TiffCase{"BigTIFF of planes and strips near 2^63",
                 bigTiff({{256, 16, 1}, {257, 16, 1}, {258, 16, 0x7FFF'FFFF'FFFF'FFFF},
                          {277, 16, 0x7FFF'FFFF'FFFF'FFFF}, {278, 16, 0x7FFF'FFFF'FFFF'FFFF}, {284, 3, 2}}),
                 "Picture too large: 1 x 1 pixels"},
        TiffCase{"directory past the end", QByteArray("II*\0\xFF\xFF\0\0", 8), ""},
        TiffCase{"cut in the directory", test::tiffOf(tiffTags(1, 60'000'000, 1, 0), {}).left(20), ""}),
    [](const testing::TestParamInfo<TiffCase>& info) {
        // The same rule for names as in the JPEG cases: "BigTIFF of tiles near 2^63" becomes
        // "BigTIFF_of_tiles_near_2_63".
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// ---- WebP and HEIF headers.

TEST(WebpHeader, CanvasAndFramesAreRead) {
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    // The frames are 16 x 8 on a canvas of 300 x 200; the canvas is the size that must be
    // reported.
    const HeaderCheck animated = checkWebp(test::asBytes(test::webpOf(picture, 300, 200, 3)));
    EXPECT_EQ(animated.width, 300);
    EXPECT_EQ(animated.height, 200);
    EXPECT_TRUE(animated.refusal.empty());
    // A file without a canvas chunk has its bitstream's size.
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "webp", 100));
    const HeaderCheck single = checkWebp(test::asBytes(plain));
    EXPECT_EQ(single.width, 16);
    EXPECT_EQ(single.height, 8);
    // The limit itself is allowed: one frame more is refused, and exactly kMaxWebpFrames passes in
    // the next check.
    EXPECT_EQ(checkWebp(test::asBytes(test::webpOf(picture, 64, 64, int(kMaxWebpFrames) + 1))).refusal,
              "Damaged picture: too many frames");
    EXPECT_TRUE(checkWebp(test::asBytes(test::webpOf(picture, 64, 64, int(kMaxWebpFrames)))).refusal.empty());
}

TEST(HeifHeader, PrimaryImageAndItsTilesAreRead) {
    const HeaderCheck plain = checkHeif(test::asBytes(test::heifHeaders(4032, 3024)));
    EXPECT_EQ(plain.width, 4032);
    EXPECT_EQ(plain.height, 3024);
    // Three bytes a pixel: 36578304 for this picture.
    EXPECT_EQ(plain.decoderBytes, 3 * 4032 * 3024);
    // A phone's 48-megapixel photo: 16 x 12 tiles of 512.
    const HeaderCheck grid = checkHeif(test::asBytes(test::heifHeaders(8064, 6048, 192, 512, 512)));
    EXPECT_EQ(grid.width, 8064);
    EXPECT_TRUE(grid.refusal.empty());
    // Memory follows the whole tiles and not the visible picture. 16 x 12 tiles of 512 cover 8192
    // x 6144 and need 150994944 bytes, while 8064 x 6048 alone would be 146313216.
    EXPECT_EQ(grid.decoderBytes, 3 * (512 * 512 * 192));
    // Tiles of one pixel and a picture of 64 x 64 keep every size small, so that only the number
    // of tiles can cause the refusal.
    EXPECT_EQ(checkHeif(test::asBytes(test::heifHeaders(64, 64, int(kMaxHeifTiles) + 1, 1, 1))).refusal,
              "Damaged picture: too many tiles");
    EXPECT_TRUE(checkHeif(test::asBytes(test::heifHeaders(64, 64, int(kMaxHeifTiles), 1, 1))).refusal.empty());
    // Cut anywhere, the walk stays inside the file and finds no size it cannot see.
    const QByteArray headers = test::heifHeaders(640, 480, 4, 320, 240);
    // Tries every shorter length, from the empty file to one byte less than the whole. A width
    // read from half a field would be neither 0 nor 640.
    for (qsizetype size = 0; size < headers.size(); ++size) {
        const HeaderCheck cut = checkHeif(test::asBytes(headers.left(size)));
        EXPECT_TRUE(cut.width == 0 || cut.width == 640);
    }
}

TEST(ExifOrientation, IsReadFromPngAndWebpChunks) {
    // A little-endian TIFF block with its directory at 8 and a single entry, tag 0x0112 of type 3,
    // whose value 6 stands at byte 18. The explicit length is needed because the literal contains
    // zero bytes.
    const QByteArray exif = QByteArray("II\x2A\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "png"));
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, which must come
    // first in a PNG; the new chunk goes right after it.
    const QByteArray withExif = png.left(33) + test::pngChunk("eXIf", exif) + png.mid(33);
    EXPECT_EQ(pngExifOrientation(test::asBytes(withExif)), 6);
    // Without an eXIf chunk the answer is 1, the upright orientation, so callers need no separate
    // value for "none".
    EXPECT_EQ(pngExifOrientation(test::asBytes(png)), 1);
    // Some writers keep the JPEG's "Exif\0\0" before the data.
    const QByteArray prefixed = png.left(33) + test::pngChunk("eXIf", QByteArray("Exif\0\0", 6) + exif) + png.mid(33);
    EXPECT_EQ(pngExifOrientation(test::asBytes(prefixed)), 6);
    // An orientation out of range counts as none.
    QByteArray nine = exif;
    // Byte 18 is the low byte of the orientation; valid ones run from 1 to 8.
    nine[18] = 9;
    EXPECT_EQ(pngExifOrientation(test::asBytes(png.left(33) + test::pngChunk("eXIf", nine) + png.mid(33))), 1);
    const QByteArray webp = test::readFile(QStringLiteral(HAMCONV_TEST_DATA_DIR "/formats/orientation-6.webp"));
    EXPECT_EQ(webpExifOrientation(test::asBytes(webp)), 6);
}

// ---- Whole pictures, hostile and large-but-legal, through the loader.

class HostilePictureTest : public testing::TestWithParam<test::HostileCase> {
protected:
    QTemporaryDir dir_;
};

TEST_P(HostilePictureTest, IsRefusedWithItsMessageOrConverts) {
    const test::HostileCase& c = GetParam();
    // The case's name doubles as the file name, so it must be one the file system accepts.
    const QString path = dir_.filePath(QString::fromLatin1(c.name));
    test::writeFile(path, c.make());
    QString message;
    // Held outside the try block so that the picture is still there for the checks below; it stays
    // empty when load throws.
    std::optional<Picture> picture;
    try {
        picture.emplace(Picture::load(path));
    } catch (const ConversionError& e) {
        message = e.message();
    }
    EXPECT_EQ(message, c.expected);
    // The second condition matters when a picture that should convert was refused: the comparison
    // above has then failed already, and there is no picture to look at.
    if (c.expected.isEmpty() && picture) {
        EXPECT_EQ(picture->viewImage().size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, HostilePictureTest, testing::ValuesIn(test::hostileCases()),
                         [](const testing::TestParamInfo<test::HostileCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// The fuzzer's seeds are worth mutating only if they are pictures to begin with.
TEST(FuzzSeeds, EverySeedLoadsAndTheGifMakerKeepsEveryPixel) {
    QTemporaryDir dir;
    // Seeds are checked by loading them as a user's file would be, under their own names.
    for (const auto& [name, bytes] : test::fuzzSeeds()) {
        const QString path = dir.filePath(name);
        test::writeFile(path, bytes);
        try {
            (void)Picture::load(path);
        } catch (const ConversionError& e) {
            // A header patched to a larger size is still worth mutating: it is decoded before it is refused.
            EXPECT_TRUE(name.contains(QStringLiteral("declared")) &&
                        e.message() == QStringLiteral("Damaged picture: the data is cut short"))
                << name.toStdString() << ": " << e.what();
        }
    }

    // All 21 x 13 = 273 pixels differ in colour, more than the 256 a GIF palette holds, so the GIF
    // maker has to reduce them. 13 rows also give each of the four interlace passes something to
    // do: the first has rows 0 and 8, the second 4 and 12.
    QImage picture(21, 13, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The factors keep each channel within a byte: at most 240, 228 and 216.
            picture.setPixel(x, y, qRgb(x * 12, y * 19, (x * y) % 7 * 36));
        }
    }
    for (const bool interlaced : {false, true}) {
        const QByteArray gif = test::gifOf(picture, interlaced);
        // Decoded by Qt directly and not by Picture, whose frame has a fixed size and would not
        // show single pixels one to one.
        const QImage decoded = QImage::fromData(gif, "gif").convertToFormat(QImage::Format_RGB32);
        // Must stop here on a mismatch: a failed decode gives a null image, and the loop below
        // would read outside it.
        ASSERT_EQ(decoded.size(), picture.size());
        // The GIF cannot match the source exactly, so it is compared with the source after the
        // same kind of reduction to a palette. Changing the conversion or dithering in gifOf means
        // changing it here as well.
        const QImage expected = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                                    .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                ASSERT_EQ(decoded.pixel(x, y), expected.pixel(x, y)) << x << "," << y << " interlaced " << interlaced;
            }
        }
    }
}

// ---- What a batch reserves for a picture, asked before its pixels are decoded.

class BeforeDecodingTest : public testing::Test {
protected:
    // Returns the path so that a file can be written right inside a table of cases.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        test::writeFile(path, bytes);
        return path;
    }
    QTemporaryDir dir_;
};

// The lower bounds are the least each decode has to hold: 4 bytes a pixel, 24000000 for the plain
// PNG; 8 a pixel for 16-bit channels, 8000000; and for the progressive JPEG its coefficients, 750
// x 500 x 6 blocks of 128 bytes, 288000000.
TEST_F(BeforeDecodingTest, EstimateCoversTheDecodedPictureAndWhatTheDecoderHolds) {
    QImage smooth(3000, 2000, QImage::Format_RGB32);
    smooth.fill(QColor(10, 200, 30));
    const QByteArray progressive = test::jpegOf(smooth, true);
    const struct {
        QString path;
        QSize size;
        qint64 atLeast;
    } cases[] = {
        {write("plain.png", [&] {
             QByteArray png;
             QBuffer buffer(&png);
             buffer.open(QIODevice::WriteOnly);
             smooth.save(&buffer, "png");
             return png;
         }()),
         {3000, 2000}, qint64{3000} * 2000 * 4},
        {write("deep.png", test::sixteenBitPicture(1000, 1000, "png")), {1000, 1000}, qint64{1000} * 1000 * 8},
        {write("bitmap.bmp", test::emptyRle8Bitmap(4000, 3000)), {4000, 3000}, qint64{4000} * 3000 * 4},
        // 750 x 500 MCUs of 4:2:0, at 128 bytes a block; the picture itself comes out reduced.
        {write("progressive.jpg", test::withJpegSize(progressive, 12000, 8000)), {12000, 8000},
         qint64{750} * 500 * 6 * 128},
    };
    for (const auto& c : cases) {
        // Kept outside the try block because the callback has already run when the patched JPEG is
        // refused; what it recorded must outlive the exception.
        int calls = 0;
        qint64 estimate = 0;
        QSize declared;
        Picture::Decoded decoded;
        try {
            // The callback gets the declared size and the estimated bytes, not the size of the
            // reduced image that may come out.
            decoded = Picture::decode(c.path, [&](QSize size, std::int64_t bytes) {
                ++calls;
                declared = size;
                estimate = bytes;
            });
        } catch (const ConversionError& e) {
            // The JPEG patched to a larger size is decoded, then refused for its missing rows.
            EXPECT_TRUE(c.path.endsWith(QStringLiteral("progressive.jpg")) &&
                        e.message() == QStringLiteral("Damaged picture: the data is cut short"))
                << c.path.toStdString() << ": " << e.what();
        }
        // Exactly once, in the refused case too: a caller that reserves memory in the callback
        // would otherwise reserve it twice or not at all.
        EXPECT_EQ(calls, 1) << c.path.toStdString();
        EXPECT_EQ(declared, c.size) << c.path.toStdString();
        EXPECT_GE(estimate, c.atLeast) << c.path.toStdString();
        // Says nothing about the patched JPEG: its decode threw, so decoded was never assigned.
        EXPECT_GE(estimate, decoded.image.sizeInBytes()) << c.path.toStdString();
    }
}

// A callback refuses by throwing. The exception has to leave decode with its message unchanged,
// and no call may be made for a picture the header check has already turned down.
TEST_F(BeforeDecodingTest, ARefusalStopsTheDecodeAndARefusedPictureIsNeverAsked) {
    QImage small(20, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    const QString fine = write("fine.jpg", test::jpegOf(small, false));
    try {
        (void)Picture::decode(fine, [](QSize, std::int64_t) { throw ConversionError(QStringLiteral("no room")); });
        // Reached only if decode returned normally, which would mean the callback's exception was
        // swallowed.
        ADD_FAILURE() << "the refusal was ignored";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "no room");
    }

    // Declared at 65500 square, the coefficients alone would take about 12.9 GB in 4:2:0, so the
    // header check refuses it. The data behind the header is still that of the 20 x 20 picture.
    const QString huge = write("huge.jpg", test::withJpegSize(test::jpegOf(small, true), 65500, 65500));
    bool asked = false;
    try {
        (void)Picture::decode(huge, [&](QSize, std::int64_t) { asked = true; });
        ADD_FAILURE() << "a picture past the limits was decoded";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "Picture too large: 65500 x 65500 pixels");
    }
    // Were the callback asked first, a batch could wait for memory on behalf of a picture that
    // will not be decoded.
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace hamconv
