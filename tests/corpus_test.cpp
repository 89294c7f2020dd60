// The public picture suites: every good picture converts exactly, every damaged
// one is refused with a message and leaves no output behind.

#include "conversion/run/conversion_run.h"
#include "conversion/reading/picture.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace hamconv {
namespace {

// Picture names from reference.txt and folder names are appended to these directly, so the
// trailing slash is needed.
const QString kBmpSuite = QStringLiteral(HAMCONV_CORPUS_DIR "/bmpsuite/");
const QString kPngSuite = QStringLiteral(HAMCONV_CORPUS_DIR "/pngsuite/");

// Questionable files we refuse, and why.
const std::map<QString, const char*> kRefusedQuestionable = {
    {"q/pal1huffmsb.bmp", "Huffman (fax) compression from OS/2: no picture program writes it today"},
    {"q/rgb24rle24.bmp", "RLE24 compression from OS/2: no picture program writes it today"},
    {"q/rgba64.bmp", "64 bits per pixel: fixed-point linear light with no agreed way to read it"},
};

// Questionable files we read, but whose references can only be met within a few levels.
const std::map<QString, std::pair<int, const char*>> kApproximateQuestionable = {
    {"q/rgb32-111110.bmp",
     {1, "11- and 10-bit fields widened to 8 bits; the reference was made from the 8-bit original"}},
    {"q/rgb24prof2.bmp",
     {10, "its colours are brought to sRGB through its own profile; the reference was made from the original"}},
};

// Bad and non-BMP files we refuse; every other one is read as far as it can be.
const std::map<QString, const char*> kRefusedBad = {
    {"b/badbitcount.bmp", "impossible bits per pixel"},
    {"b/badheadersize.bmp", "unknown header size"},
    {"b/badplanes.bmp", "impossible plane count"},
    {"b/badwidth.bmp", "negative width"},
    {"b/reallybig.bmp", "3000000 x 2000000 pixels: too large"},
    {"b/rletopdown.bmp", "RLE with rows stored top first"},
    {"b/shortfile.bmp", "pixel data cut short"},
    {"x/ba-bm.bmp", "an OS/2 bitmap array, not a BMP picture"},
};

// A picture's pixels read 1:1 as the conversion reads a bitmap, all bits set
// outside it. Returns also which positions carry a colour (alpha above 0).
std::pair<ham::Frame, std::vector<bool>> referenceFrame(const QString& path) {
    // ARGB32 keeps alpha apart from the colour, so qAlpha below can tell a transparent pixel from
    // a black one. An image that does not load has no rows, and the frame then stays entirely
    // kOutsidePicture.
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ham::Frame frame(ham::kOutsidePicture);
    // Positions outside the picture start as coloured, so a comparison also checks that the frame
    // around a small picture holds kOutsidePicture.
    std::vector<bool> coloured(ham::kFramePixels, true);
    // A reference larger than the frame is cropped at the right and bottom, never scaled.
    for (int y = 0; y < std::min(image.height(), ham::kFrameHeight); ++y) {
        for (int x = 0; x < std::min(image.width(), ham::kFrameWidth); ++x) {
            const QRgb p = image.pixel(x, y);
            frame.set(x, y, ham::colourValue(qRed(p), qGreen(p), qBlue(p)));
            // Row by row: position (3, 2) is element 2 * kFrameWidth + 3. largestDifference uses
            // the same formula, so the two must change together.
            coloured[static_cast<std::size_t>(y) * ham::kFrameWidth + static_cast<std::size_t>(x)] = qAlpha(p) > 0;
        }
    }
    return {frame, coloured};
}

// The largest channel difference over positions the reference gives a colour.
int largestDifference(const ham::Frame& frame, const QString& reference) {
    const auto [expected, coloured] = referenceFrame(reference);
    int largest = 0;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            // Where the reference is fully transparent it names no colour to compare with. An
            // alpha of 1 already counts as coloured.
            if (!coloured[static_cast<std::size_t>(y) * ham::kFrameWidth + static_cast<std::size_t>(x)]) {
                continue;
            }
            const ham::ColourValue a = frame.at(x, y), b = expected.at(x, y);
            // For (10, 20, 30) against (12, 20, 25) the differences are 2, 0 and 5, so this
            // position counts as 5. The result lies between 0, an exact match, and 255.
            largest = std::max({largest, std::abs(ham::redOf(a) - ham::redOf(b)),
                                std::abs(ham::greenOf(a) - ham::greenOf(b)), std::abs(ham::blueOf(a) - ham::blueOf(b))});
        }
    }
    return largest;
}

// What one conversion left behind, held in memory because its folder is gone by the time a test
// looks at it. The error and the output are recorded independently, so a refusal that still wrote
// a file can be seen.
struct Outcome {
    QString error;        // empty if converted
    QByteArray output;    // the HAM file written, if any
    QStringList leftover; // files in the folder besides the picture and its HAM file
};

// Converts a copy of the picture in a folder of its own.
Outcome convertCopy(const QString& picture) {
    // The folder is deleted with dir on return, so whatever the tests need is read into the
    // outcome before that. Working on a copy keeps the corpus folder itself free of output.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(picture).fileName());
    QFile::copy(picture, copy);
    Outcome outcome;
    try {
        (void)convertPicture(copy);
    } catch (const ConversionError& e) {
        // Only a ConversionError counts as a refusal. Another exception passes through and fails
        // the calling test.
        outcome.error = e.message();
    }
    // Looked for after a refusal too, otherwise a partial file at the output path would go
    // unnoticed.
    if (QFile::exists(hamPathFor(copy))) {
        outcome.output = test::readFile(hamPathFor(copy));
    }
    // Hidden is needed to list files whose names start with a dot, which a plain listing leaves
    // out.
    outcome.leftover = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // removeAll takes out whole names only, so a file whose name merely contains the picture's
    // name still counts as left over.
    outcome.leftover.removeAll(QFileInfo(copy).fileName());
    outcome.leftover.removeAll(QFileInfo(hamPathFor(copy)).fileName());
    return outcome;
}

// Each line names a picture first and then its acceptable references, separated by spaces. Blank
// lines are dropped, including the empty piece after a final newline, so line[0] exists in each
// list returned.
std::vector<QStringList> referenceLines() {
    std::vector<QStringList> lines;
    for (const QString& line : QString::fromUtf8(test::readFile(kBmpSuite + "reference.txt")).split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.push_back(line.split(' ', Qt::SkipEmptyParts));
        }
    }
    return lines;
}

TEST(BmpSuite, GoodFilesConvertExactlyAsTheirReference) {
    int checked = 0;
    for (const QStringList& line : referenceLines()) {
        if (!line[0].startsWith("g/")) {
            continue;
        }
        SCOPED_TRACE(line[0].toStdString());
        const Outcome outcome = convertCopy(kBmpSuite + line[0]);
        // ASSERT ends the whole test at the first good file that is refused, while a mismatch
        // below is only recorded and the loop goes on.
        ASSERT_EQ(outcome.error, QString());
        // Several references mean several acceptable readings: one must give the same file.
        bool matched = false;
        // Entry 0 is the picture itself, so references start at 1. A line without references
        // leaves matched false and fails.
        for (int i = 1; i < line.size() && !matched; ++i) {
            // The reference goes through the same encoder and the files are compared byte for
            // byte, so a difference in one pixel that changes the encoding is enough to fail.
            const auto expected = ham::encodeHamFile(referenceFrame(kBmpSuite + line[i]).first);
            matched = test::asBytes(outcome.output) == *expected;
        }
        EXPECT_TRUE(matched);
        ++checked;
    }
    // Catches a picture in the folder that reference.txt does not list, which the loop would
    // otherwise skip silently.
    EXPECT_EQ(checked, static_cast<int>(QDir(kBmpSuite + "g").entryList({"*.bmp"}).size()));
}

TEST(BmpSuite, QuestionableFilesAreReadRightOrRefused) {
    for (const QStringList& line : referenceLines()) {
        if (!line[0].startsWith("q/")) {
            continue;
        }
        SCOPED_TRACE(line[0].toStdString());
        // A refused file needs the right kind of message as well as no output, so a failure for
        // some other reason does not pass as the expected one.
        if (kRefusedQuestionable.count(line[0])) {
            const Outcome outcome = convertCopy(kBmpSuite + line[0]);
            EXPECT_TRUE(outcome.error.startsWith("Unsupported BMP file: ")) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.output.isEmpty());
            continue;
        }
        const auto approximate = kApproximateQuestionable.find(line[0]);
        // A file not listed as approximate must match exactly, with tolerance 0.
        const int tolerance = approximate == kApproximateQuestionable.end() ? 0 : approximate->second.first;
        // The frame is compared before encoding, because a tolerance in colour levels can be
        // measured on pixels but not on the bytes of a HAM file.
        const ham::Frame frame = Picture::load(kBmpSuite + line[0]).frame();
        // One more than the largest possible difference of 255, so a line without references
        // fails. With differences of 7 and 1 the best is 1, which passes for a tolerance of 1.
        int best = 256;
        for (int i = 1; i < line.size(); ++i) {
            best = std::min(best, largestDifference(frame, kBmpSuite + line[i]));
        }
        EXPECT_LE(best, tolerance);
    }
}

TEST(BmpSuite, BadFilesAreRefusedOrReadAndNeverLeaveAPartialFile) {
    QStringList files;
    for (const char* folder : {"b", "x"}) {
        // The folders are listed directly instead of through reference.txt, so a file with no
        // reference is tried as well.
        for (const QString& name : QDir(kBmpSuite + folder).entryList(QDir::Files)) {
            // Gives names such as b/badwidth.bmp, the form of the keys in kRefusedBad.
            files << QString("%1/%2").arg(folder, name);
        }
    }
    // A missing or empty corpus would otherwise pass, as the loop would have nothing to check.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const Outcome outcome = convertCopy(kBmpSuite + file);
        // Checked whether the file was refused or read: neither may leave stray files in the
        // folder.
        EXPECT_TRUE(outcome.leftover.isEmpty()) << outcome.leftover.join(' ').toStdString();
        if (kRefusedBad.count(file)) {
            EXPECT_FALSE(outcome.error.isEmpty());
            EXPECT_TRUE(outcome.output.isEmpty());
        } else {
            EXPECT_EQ(outcome.error, QString());
            // For a damaged picture that is still read, only a complete file is required here; its
            // pixels are not compared.
            EXPECT_EQ(outcome.output.size(), static_cast<qsizetype>(ham::kFileSize));
        }
    }
}

TEST(PngSuite, ValidFilesConvertAndCorruptOnesAreRefused) {
    const QStringList files = QDir(kPngSuite).entryList({"*.png"}, QDir::Files);
    // Guards against a missing or incomplete suite: at least 151 pictures must be found before the
    // loop means anything.
    ASSERT_GT(files.size(), 150);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const Outcome outcome = convertCopy(kPngSuite + name);
        EXPECT_TRUE(outcome.leftover.isEmpty());
        if (name.startsWith('x')) {  // the suite's corrupt files
            EXPECT_FALSE(outcome.error.isEmpty());
            EXPECT_TRUE(outcome.output.isEmpty());
        } else {
            EXPECT_EQ(outcome.error, QString());
            EXPECT_EQ(outcome.output.size(), static_cast<qsizetype>(ham::kFileSize));
        }
    }
}

}  // namespace
}  // namespace hamconv
