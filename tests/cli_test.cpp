#include "conversion/conversion_run.h"
#include "conversion/picture.h"
#include "conversion/quality_encoder.h"
#include "tests/fixtures.h"
#include "tests/hostile_pictures.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hamconv {
namespace {

using test::CliResult;
using test::runCli;

class CliTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString save(const QImage& image, const QString& name) {
        EXPECT_TRUE(image.save(path(name)));
        return path(name);
    }
    QTemporaryDir dir_;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const QStringList cases[] = {
        {},
        {"frob"},
        {"convert"},
        {"convert", "--jobs", "0", "a.png"},
        {"convert", "--jobs", "many", "a.png"},
        {"convert", "--colour", "a.png"},
        {"preview", "only-one.ham"},
        {"preview", "a.ham", "b.png", "c.png"},
        {"preview", "--quiet", "a.ham", "b.png"},
        {"convert", "--encoder", "fast", "a.png"},
        {"preview", "--encoder", "best", "a.ham", "b.png"},
        {"compare", "a.png"},
        {"compare", "a.png", "a.ham", "b.ham"},
    };
    for (const QStringList& arguments : cases) {
        const CliResult result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.startsWith("hamconv-cli: ")) << result.err.toStdString();
    }
}

TEST_F(CliTest, HelpAndVersion) {
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("convert [--jobs N] [--quiet] PICTURE...")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("preview HAMFILE OUTPUT.png"));

    const CliResult version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("hamconv-cli " HAMCONV_VERSION));
}

TEST_F(CliTest, ConvertReportsEachFailureAndGoesOn) {
    const QString good1 = save(test::noiseImage(40, 40, 1), "one.bmp");
    const QString good2 = save(test::noiseImage(40, 40, 2), "two.png");
    test::writeFile(path("notes.txt"), "text");

    const CliResult result = runCli({"convert", good1, path("notes.txt"), path("missing.png"), good2});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QString("hamconv-cli: %1: Unknown picture extension\n").arg(path("notes.txt"))))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QString("hamconv-cli: %1: Unable to open file \"%1\"\n").arg(path("missing.png"))));
    EXPECT_EQ(result.err.count('\n'), 2);
    for (const QString& good : {good1, good2}) {
        EXPECT_EQ(test::asBytes(test::readFile(hamPathFor(good))),
                  *ham::encodeHamFile(Picture::load(good).frame()));
    }
    EXPECT_FALSE(QFile::exists(hamPathFor(path("notes.txt"))));
}

TEST_F(CliTest, ConvertGivesTheSameBytesWithAnyNumberOfJobs) {
    QStringList pictures;
    for (int i = 0; i < 4; ++i) {
        pictures << save(test::noiseImage(60 + i, 90, 20 + static_cast<unsigned>(i)), QString("p%1.png").arg(i));
    }
    const CliResult serial = runCli(QStringList{"convert", "--jobs", "1"} + pictures);
    ASSERT_EQ(serial.exitCode, 0);
    EXPECT_EQ(serial.err, "");  // not a terminal: no progress display
    std::vector<QByteArray> first;
    for (const QString& p : pictures) {
        first.push_back(test::readFile(hamPathFor(p)));
    }
    const CliResult parallel = runCli(QStringList{"convert", "-j", "3", "--quiet"} + pictures);
    ASSERT_EQ(parallel.exitCode, 0);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(test::readFile(hamPathFor(pictures[static_cast<int>(i)])), first[i]);
    }
}

// Three pictures that each need over a third of the batch's memory: they take
// turns for it, and none fails for want of it, whatever --jobs says.
TEST_F(CliTest, LargePicturesOfABatchWaitForMemoryInsteadOfFailing) {
    QStringList pictures;
    for (int i = 0; i < 3; ++i) {
        pictures << path(QString("large%1.bmp").arg(i));
        test::writeFile(pictures.back(), test::emptyRle8Bitmap(8192, 8192));
    }
    const CliResult result = runCli(QStringList{"convert", "--jobs", "3", "--quiet"} + pictures);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (const QString& picture : pictures) {
        EXPECT_EQ(test::readFile(hamPathFor(picture)).size(), 502016) << picture.toStdString();
    }
}

TEST_F(CliTest, PreviewShowsWhatTheHardwareShows) {
    QImage white(20, 20, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString picture = save(white, "white.png");
    ASSERT_EQ(runCli({"convert", picture}).exitCode, 0);

    const CliResult result = runCli({"preview", hamPathFor(picture), path("shown.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QImage shown(path("shown.png"));
    ASSERT_EQ(shown.size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
    // Palette white first, then the three modifies that reach 252, which holds from there on.
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(255, 252, 255));
    EXPECT_EQ(shown.pixel(2, 0), qRgb(252, 252, 255));
    EXPECT_EQ(shown.pixel(3, 0), qRgb(252, 252, 252));
    EXPECT_EQ(shown.pixel(0, 1), qRgb(252, 252, 252));
    EXPECT_EQ(shown.pixel(447, 1119), qRgb(252, 252, 252));
}

TEST_F(CliTest, EncoderChoiceAndCompare) {
    const QString picture = save(test::noiseImage(300, 500, 9).scaled(448, 1120, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation),
                                 "smooth.png");
    const ham::Frame frame = Picture::load(picture).frame();
    const std::pair<const char*, ham::Encoder> encoders[] = {
        {"standard", ham::Encoder::Standard}, {"quality", ham::Encoder::Quality}, {"best", ham::Encoder::Best}};
    double previous = 0;
    for (const auto& [name, encoder] : encoders) {
        const CliResult converted = runCli({"convert", "--encoder", name, picture});
        ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
        const auto file = test::asBytes(test::readFile(hamPathFor(picture)));
        EXPECT_EQ(file, ham::encodeHamFile(frame, encoder)) << name;

        const CliResult compared = runCli({"compare", picture, hamPathFor(picture)});
        ASSERT_EQ(compared.exitCode, 0) << compared.err.toStdString();
        const double psnr = ham::psnrOf(ham::squaredErrorBetween(frame, *ham::decodeHamFile(file)));
        EXPECT_EQ(compared.out, QString::asprintf("%.2f dB\n", psnr)) << name;
        EXPECT_GT(psnr, previous) << name;
        previous = psnr;

        ASSERT_EQ(runCli({"preview", hamPathFor(picture), path("shown.png")}).exitCode, 0);
        const QImage shown(path("shown.png"));
        const ham::Frame decoded = *ham::decodeHamFile(file);
        EXPECT_EQ(test::colourValueOf(shown, 100, 200), decoded.at(100, 200)) << name;
    }
    const CliResult missing = runCli({"compare", picture, path("none.ham")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QString("Unable to open file \"%1\"").arg(path("none.ham"))));
}

TEST_F(CliTest, PreviewRefusesWhatIsNotAHamFile) {
    test::writeFile(path("short.ham"), QByteArray(1000, '\0'));
    const CliResult wrongSize = runCli({"preview", path("short.ham"), path("out.png")});
    EXPECT_EQ(wrongSize.exitCode, 1);
    EXPECT_TRUE(wrongSize.err.contains("is not a HAM file")) << wrongSize.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("out.png")));

    const CliResult missing = runCli({"preview", path("none.ham"), path("out.png")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QString("Unable to open file \"%1\"").arg(path("none.ham"))));
}

}  // namespace
}  // namespace hamconv
