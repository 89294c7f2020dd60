/*
 * Runs the converter's command line on small generated pictures and checks exit codes, messages
 * and the files it writes. Each test saves its inputs into the fixture's temporary folder, calls
 * runCli, and compares the result with what the library gives for the same picture, so most
 * expected bytes come from Picture::load and encodeHamFile instead of stored files. Preview and
 * compare read files that an earlier convert in the same test wrote, so the order of the runs
 * matters. Throughout, exit code 2 means the command line was refused, and 1 that at least one
 * file could not be handled.
 */
#include "conversion/run/conversion_run.h"
#include "conversion/reading/picture.h"
#include "conversion/measuring/picture_measures.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"
#include "tests/hostile_pictures.h"
#include "tests/ilbm_files.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace hamconv {
namespace {

using test::CliResult;
using test::runCli;

// GoogleTest builds a new fixture object for each test, so each gets its own empty folder, removed
// with the object. That is why tests can reuse names such as shown.png without seeing one
// another's files.
class CliTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The suffix of the name picks the file format, and a name with a folder in it needs that
    // folder to exist first. The check is an EXPECT because an ASSERT returns without a value,
    // which a function returning QString cannot do; a failed save is reported and the test runs
    // on.
    QString save(const QImage& image, const QString& name) {
        EXPECT_TRUE(image.save(path(name)));
        return path(name);
    }
    QTemporaryDir dir_;
};

// The test creates none of the files these cases name. A missing picture gives exit code 1, as
// OpenFailuresGiveTheSystemsReason shows, so a 2 here means the arguments were refused before any
// file mattered.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
    // The empty list stands for a call with no command at all. The dither cases cover both sides
    // of the range 0 to 1, a word and "nan": the last parses as a number, and since comparisons
    // with NaN are false, a check for "below 0 or above 1" alone would let it through.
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
        {"convert", "--dither", "1.5", "a.png"},
        {"convert", "--dither", "-0.1", "a.png"},
        {"convert", "--dither", "half", "a.png"},
        {"convert", "--dither", "nan", "a.png"},
        {"compare", "--dither", "1", "a.png", "a.ham"},
    };
    for (const QStringList& arguments : cases) {
        const CliResult result = runCli(arguments);
        // The arguments are printed with a failure because the loop sets no trace: without them
        // the report would not tell which case broke.
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.startsWith("hamconv-cli: ")) << result.err.toStdString();
    }
}

// The first line of a usage error says what is wrong with the command line as given.
TEST_F(CliTest, UsageErrorsSayWhatIsWrong) {
    // Each message is the text between the program's name and the line that points to --help.
    // Unknown letters are listed one by one, and the h of -dash.png is absent from the list
    // because -h is a known option. The hint about -- comes with the two names ending in .png but
    // not with --colour. The limits of --line-changes depend on the format: 17 is refused for
    // ham6, which takes up to 16, while ham8 takes up to 64.
    const std::pair<QStringList, const char*> cases[] = {
        // The picture taken as the option's value: the option is what is wrong.
        {{"convert", "--jobs", "ok.png"}, "--jobs needs a whole number of 1 or more"},
        {{"convert", "--encoder", "ok.png"}, "--encoder is standard, quality or best"},
        {{"convert", "--fit", "ok.png"}, "--fit is stretch, crop or pad"},
        {{"convert", "--fit", "zoom", "ok.png"}, "--fit is stretch, crop or pad"},
        {{"convert", "--jobs", "2"}, "convert needs at least one picture"},
        {{"convert", "-o", "out"}, "convert needs at least one picture"},
        {{"preview", "--output-dir", ".", "a.ham", "b.png"},
         "--jobs, --quiet, --encoder, --dither, --format, --size, --sliced, --line-changes, --output-dir, the "
         "palette options and the tone adjustments apply only to convert"},
        {{"compare", "--dither", "1", "a.png", "a.ham"},
         "--jobs, --quiet, --encoder, --dither, --format, --size, --sliced, --line-changes, --output-dir, the "
         "palette options and the tone adjustments apply only to convert"},
        {{"preview", "--fit", "crop", "a.ham", "b.png"}, "--fit applies only to convert and compare"},
        {{"convert", "--format", "gif", "a.png"}, "--format is ham, ham8 or ham6"},
        {{"convert", "--format", "ham8", "--encoder", "standard", "a.png"},
         "--encoder standard writes HAM files only; --format ham8 takes quality (the default) or best"},
        {{"convert", "--size", "320x256", "a.png"},
         "--size applies only to --format ham8 and ham6: a HAM file is always 448x1120"},
        {{"convert", "--sliced", "a.png"},
         "--sliced applies only to --format ham8 and ham6: a HAM file's palette is one header for the whole frame"},
        {{"convert", "--format", "ham6", "--line-changes", "3", "a.png"}, "--line-changes applies only with --sliced"},
        {{"convert", "--format", "ham6", "--sliced", "--line-changes", "17", "a.png"},
         "--line-changes is a whole number from 1 to 16 for --format ham6"},
        {{"convert", "--format", "ham8", "--sliced", "--line-changes", "0", "a.png"},
         "--line-changes is a whole number from 1 to 64 for --format ham8"},
        {{"compare", "--format", "ham6", "a.png", "a.iff"},
         "--jobs, --quiet, --encoder, --dither, --format, --size, --sliced, --line-changes, --output-dir, the "
         "palette options and the tone adjustments apply only to convert"},
        // A name starting with '-' is read as options: the message says how to pass it.
        {{"convert", "-dash.png"}, "Unknown options: d, a, s, ., p, n, g.\n"
                                   "A file whose name starts with '-' goes after --, as in: "
                                   "hamconv-cli convert -- -dash.png"},
        {{"convert", "ok.png", "--dash.png"}, "Unknown option 'dash.png'.\n"
                                              "A file whose name starts with '-' goes after --, as in: "
                                              "hamconv-cli convert -- --dash.png"},
        {{"convert", "--colour", "a.png"}, "Unknown option 'colour'."},
    };
    // These strings sit just outside the range (15 and 2049), lack a number, or carry a sign or a
    // third number. "-320x256" shows that a value starting with '-' is still taken as the value of
    // --size: it gets the size message, not the one for unknown options.
    for (const char* size : {"15x256", "320x2049", "320", "320x", "x256", "-320x256", "320x256x2", "0x0", "99999x16"}) {
        const CliResult result = runCli({"convert", "--format", "ham6", "--size", size, "a.png"});
        EXPECT_EQ(result.exitCode, 2) << size;
        EXPECT_EQ(result.err, "hamconv-cli: --size is WIDTHxHEIGHT, each from 16 to 2048, as in 640x512\n"
                              "Try 'hamconv-cli --help' for more information.\n")
            << size;
    }
    for (const auto& [arguments, message] : cases) {
        const CliResult result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        // The whole error text is compared, so an extra warning or a second message fails the case
        // too.
        EXPECT_EQ(result.err,
                  QString("hamconv-cli: %1\nTry 'hamconv-cli --help' for more information.\n").arg(message));
    }
    // After --, a name starting with '-' is a picture like any other.
    const QString dashed = save(test::noiseImage(20, 20, 5), "-dash.png");
    // The bare name -dash.png is found relative to the current folder, which belongs to the whole
    // process. It is put back right after the run, before the checks, so that later tests do not
    // start in a temporary folder that has been deleted.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    const CliResult converted = runCli({"convert", "--", "-dash.png"});
    QDir::setCurrent(previous);
    EXPECT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    EXPECT_TRUE(QFile::exists(hamPathFor(dashed)));
}

// Each open failure gets the system's reason, quickly: a FIFO does not block
// the batch, and the other pictures are converted.
TEST_F(CliTest, OpenFailuresGiveTheSystemsReason) {
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does, so a plain open would hang the run. The link made next points to itself, which is
    // what yields the reason about too many levels.
    ASSERT_EQ(mkfifo(path("fifo.png").toLocal8Bit().constData(), 0644), 0);
    ASSERT_EQ(symlink("loop.png", path("loop.png").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.png"));
    const QString good = save(test::noiseImage(20, 20, 6), "good.png");
    const std::pair<QString, const char*> failures[] = {
        {path("missing.png"), "No such file or directory"},
        {path("folder.png"), "Is a directory"},
        {path("loop.png"), "Too many levels of symbolic links"},
        {path("fifo.png"), "Not a regular file"},
    };
    // The expected text is built in the order of the arguments and compared as a whole. One job
    // keeps the pictures from finishing in a different order.
    QStringList arguments{"convert", "--jobs", "1"};
    QString expected;
    for (const auto& [file, reason] : failures) {
        arguments << file;
        // Both places marked %1 get the path: first as the label of the picture in the batch, then
        // inside the reason. Passing both values in one call fills them in a single pass, so a
        // percent sign in a path is not taken as another marker.
        expected += QString("hamconv-cli: %1: Unable to open file \"%1\": %2\n").arg(file, reason);
    }
    // The readable picture comes last, so finding its HAM file shows that the batch went on past
    // all four failures, although the exit code is still 1.
    const CliResult result = runCli(arguments << good);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, expected);
    EXPECT_TRUE(QFile::exists(hamPathFor(good)));

    // The second file was written by the batch above, so the FIFO is the one bad input. With
    // compare and preview the message names the file once, without the label a batch puts before
    // it.
    const CliResult compare = runCli({"compare", path("fifo.png"), hamPathFor(good)});
    EXPECT_EQ(compare.exitCode, 1);
    EXPECT_EQ(compare.err,
              QString("hamconv-cli: Unable to open file \"%1\": Not a regular file\n").arg(path("fifo.png")));
    const CliResult preview = runCli({"preview", path("folder.png"), path("out.png")});
    EXPECT_EQ(preview.exitCode, 1);
    EXPECT_EQ(preview.err,
              QString("hamconv-cli: Unable to open file \"%1\": Is a directory\n").arg(path("folder.png")));
}

// --output-dir puts every HAM file in one folder; of two pictures with the same
// name, the first named is converted and the second refused before any work starts.
TEST_F(CliTest, OutputDirTakesEveryHamFile) {
    // The folders come first because saving a picture does not create them, and the converter does
    // not create its output folder either, as the end of this test checks.
    ASSERT_TRUE(QDir(dir_.path()).mkpath("a"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("b"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    const QString first = save(test::noiseImage(30, 40, 7), "a/x.png");
    const QString second = save(test::noiseImage(30, 40, 8), "b/x.png");
    const QString other = save(test::noiseImage(30, 40, 9), "a/y.png");
    // The second round, with three jobs, runs over the files of the first. The result must be the
    // same, so neither the number of jobs nor a file already there may decide which of the two
    // x.png wins.
    for (const char* jobs : {"1", "3"}) {
        const CliResult result =
            runCli({"convert", "--quiet", "--jobs", jobs, "-o", path("out"), first, second, other});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, QString("hamconv-cli: %1: Unable to write file \"%2\": \"%3\" in the same batch has the "
                                      "same name\n")
                                  .arg(second, path("out/x.png.ham"), first));
        // The two x.png are made from different seeds, so equal bytes prove that the first picture
        // was written and not the second.
        EXPECT_EQ(test::asBytes(test::readFile(path("out/x.png.ham"))),
                  *ham::encodeHamFile(Picture::load(first).frame()));
        EXPECT_EQ(test::asBytes(test::readFile(path("out/y.png.ham"))),
                  *ham::encodeHamFile(Picture::load(other).frame()));
        // Hidden files are listed as well, so a temporary file left behind in the output folder
        // would show up here.
        EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList({"x.png.ham", "y.png.ham"}));
        EXPECT_FALSE(QFile::exists(hamPathFor(first)));
        EXPECT_FALSE(QFile::exists(hamPathFor(second)));
    }

    // The folder must be there: nothing is converted otherwise.
    test::writeFile(path("plain"), "x");
    const std::pair<QString, const char*> unusable[] = {{path("none"), "No such file or directory"},
                                                        {path("plain"), "Not a directory"}};
    for (const auto& [folder, reason] : unusable) {
        const CliResult result = runCli({"convert", "--output-dir", folder, first});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  QString("hamconv-cli: %1: Unable to write to folder \"%1\": %2\n").arg(folder, reason));
    }
    EXPECT_FALSE(QFile::exists(path("none")));
    // Folder a still holds just its two sources, so the refused runs did not fall back to writing
    // beside the picture.
    EXPECT_EQ(QDir(path("a")).entryList(QDir::Files), QStringList({"x.png", "y.png"}));
}

// Each fit and each encoder (paired, to keep the best encoder's time down)
// writes what the library makes of the picture brought to the frame that way,
// and compare measures against the same frame.
TEST_F(CliTest, FitWorksWithEveryEncoder) {
    // Enlarging the noise five times with smoothing turns it into gradual colour changes, from 120
    // x 100 to 600 x 500, so neighbouring pixels are close to each other instead of unrelated.
    const QString picture = save(test::noiseImage(120, 100, 10).scaled(600, 500, Qt::IgnoreAspectRatio,
                                                                       Qt::SmoothTransformation),
                                 "wide.png");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("out"));
    const struct {
        const char* fitName;
        Fit fit;
        const char* encoderName;
        ham::Encoder encoder;
    } cases[] = {
        {"stretch", Fit::Stretch, "best", ham::Encoder::Best},
        {"crop", Fit::Crop, "standard", ham::Encoder::Standard},
        {"pad", Fit::Pad, "quality", ham::Encoder::Quality},
        {"crop", Fit::Crop, "quality", ham::Encoder::Quality},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fitName) + " " + c.encoderName);
        // This one frame is the reference for both halves of the case: the bytes convert writes,
        // and the error compare reports. The picture must be loaded with the same fit the command
        // line gets, or both would be held against a different frame.
        const ham::Frame frame = Picture::load(picture, c.fit).frame();
        const CliResult result = runCli(
            {"convert", "--fit", c.fitName, "--encoder", c.encoderName, "--output-dir", path("out"), picture});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const auto file = test::asBytes(test::readFile(path("out/wide.png.ham")));
        // The encoder's optional result is compared without unwrapping it: an empty one is unequal
        // to the file and fails the check, where dereferencing it would be undefined.
        EXPECT_EQ(file, ham::encodeHamFile(frame, c.encoder));  // at the encoder's own diffusion
        const CliResult compared = runCli({"compare", "--fit", c.fitName, picture, path("out/wide.png.ham")});
        // The expected figure is computed from the decoded file and rounded to two decimals as the
        // program prints it. The check stops after the first figure; EncoderChoiceAndCompare
        // covers the full line.
        const double psnr = ham::psnrOf(ham::squaredErrorBetween(frame, *ham::decodeHamFile(file)));
        EXPECT_TRUE(compared.out.startsWith(QString::asprintf("%.2f dB, ", psnr))) << compared.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(hamPathFor(picture)));
}

// On a terminal (and not --quiet) a batch ends with one line that sums it up.
TEST_F(CliTest, BatchOnATerminalEndsWithASummary) {
    if (QStandardPaths::findExecutable("script").isEmpty()) {
        GTEST_SKIP() << "script (bsdutils) is needed for a terminal";
    }
    const QString one = save(test::noiseImage(20, 20, 11), "one.png");
    const QString two = save(test::noiseImage(20, 20, 12), "two.png");
    const struct {
        QStringList arguments;
        const char* summary;  // or none
    } cases[] = {
        {{one, two}, "2 pictures converted"},
        {{one, path("missing.png")}, "1 picture converted, 1 failed"},
        {{path("missing.png"), path("missing.gif")}, "0 pictures converted, 2 failed"},
        {{"--quiet", one, two}, nullptr},
    };
    for (const auto& c : cases) {
        QStringList command{QStringLiteral(HAMCONV_CLI_PATH), "convert"};
        command += c.arguments;
        // script hands its command to a shell as one string, so each word is quoted to survive
        // spaces and other special characters. This holds as long as no word contains a single
        // quote itself.
        for (QString& word : command) {
            word = "'" + word + "'";
        }
        QProcess terminal;
        // script runs the command on a pseudo-terminal, which is what makes the converter show its
        // progress and summary; runCli gives it none. The recording goes to /dev/null, and what
        // the terminal shows is read from script's own output.
        terminal.start("script", {"-qec", command.join(' '), "/dev/null"});
        ASSERT_TRUE(terminal.waitForFinished(60'000));
        const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
        // The terminal turns each newline into a carriage return and a newline, hence the \r\n.
        // Progress text may come before the summary, so just the end is compared. The cases also
        // fix the wording: "1 picture" but "0 pictures", and the failed part is there only when
        // something failed.
        if (c.summary) {
            EXPECT_TRUE(shown.endsWith(QString("%1\r\n").arg(c.summary))) << shown.toStdString();
        } else {
            EXPECT_FALSE(shown.contains("converted")) << shown.toStdString();
        }
    }
}

TEST_F(CliTest, HelpAndVersion) {
    // The convert synopsis is compared with its line breaks and indentation, so a new or renamed
    // option has to be changed here as well. The loop further down looks for the separate entries,
    // with short names and value names as help prints them.
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The convert line lists every option of convert.
    EXPECT_TRUE(help.out.contains("  convert [--jobs N] [--quiet] [--format ham|ham8|ham6] [--size WxH]\n"
                                  "          [--sliced [--line-changes N]] [--encoder standard|quality|best]\n"
                                  "          [--dither LEVEL] [--fit stretch|crop|pad] [--output-dir DIR]\n"
                                  "          [--palette FILE [--palette-fixed]] [--lock INDEX=#RRGGBB]...\n"
                                  "          [--shared-palette [--write-palette FILE.gpl]]\n"
                                  "          [--brightness STOPS] [--contrast F] [--saturation F] [--gamma G]\n"
                                  "          [--sharpen AMOUNT] [--raw [planes|interleaved]] PICTURE...\n"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("A bitmap (BMP) is read 1:1 from its top-left corner whatever --fit says."));
    EXPECT_TRUE(help.out.contains("preview FILE OUTPUT.png"));
    EXPECT_TRUE(help.out.contains("disk [--seconds N] OUT.adf FILE.iff..."));
    for (const char* option : {"-j, --jobs <N>", "-q, --quiet", "-e, --encoder <NAME>", "-f, --fit <HOW>",
                               "-o, --output-dir <DIR>", "--dither <LEVEL>", "--sliced", "--line-changes <N>",
                               "--palette <FILE>", "--palette-fixed",
                               "--lock <INDEX=#RRGGBB>", "--shared-palette", "--write-palette <FILE>",
                               "--brightness <STOPS>", "--contrast <F>", "--saturation <F>", "--gamma <G>",
                               "--sharpen <AMOUNT>", "--raw <LAYOUT>", "--seconds <N>"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }

    const CliResult version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version macro is joined to the literal at compile time, so it must be defined as a
    // quoted string. Taking it from the build means a new version needs no change here.
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("hamconv-cli " HAMCONV_VERSION));
}

TEST_F(CliTest, ConvertReportsEachFailureAndGoesOn) {
    const QString good1 = save(test::noiseImage(40, 40, 1), "one.bmp");
    const QString good2 = save(test::noiseImage(40, 40, 2), "two.png");
    test::writeFile(path("notes.txt"), "text");

    // The good pictures stand first and last with the two failures between them, so both must be
    // converted for the checks below to hold. The number of jobs is not given, so the messages are
    // looked for one by one and not in a fixed order.
    const CliResult result = runCli({"convert", good1, path("notes.txt"), path("missing.png"), good2});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QString("hamconv-cli: %1: Unknown picture extension\n").arg(path("notes.txt"))))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(
        QString("hamconv-cli: %1: Unable to open file \"%1\": No such file or directory\n").arg(path("missing.png"))));
    // Two newlines mean one line for each failed file and nothing about the good ones.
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
        // Each picture has its own width and its own seed, so results swapped between jobs would
        // be noticed.
        pictures << save(test::noiseImage(60 + i, 90, 20 + static_cast<unsigned>(i)), QString("p%1.png").arg(i));
    }
    const CliResult serial = runCli(QStringList{"convert", "--jobs", "1"} + pictures);
    ASSERT_EQ(serial.exitCode, 0);
    EXPECT_EQ(serial.err, "");  // not a terminal: no progress display
    // The second run writes to the same paths, so the serial results are kept in memory before
    // they are overwritten.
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
        // Each bitmap is made for 8192 x 8192 pixels, which is 67,108,864, and the padding adds
        // 614,400 bytes, so there are about 109 pixels to each padding byte.
        pictures << path(QString("large%1.bmp").arg(i));
        // Bytes enough after the picture's end that so many pixels are worth decoding.
        test::writeFile(pictures.back(), test::emptyRle8Bitmap(8192, 8192) + QByteArray(600 * 1024, '\0'));
    }
    // Three jobs let all three pictures ask for memory at the same time; with one job they could
    // not compete. Exit code 0 and an empty error text together show that waiting is neither a
    // failure nor reported.
    const CliResult result = runCli(QStringList{"convert", "--jobs", "3", "--quiet"} + pictures);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (const QString& picture : pictures) {
        // A HAM file has this exact length whatever the size of its source, so the check finds a
        // truncated file without decoding it.
        EXPECT_EQ(test::readFile(hamPathFor(picture)).size(), 502016) << picture.toStdString();
    }
}

// --format ham is the HAM file as ever; ham8 and ham6 write PICTURE.iff at the size asked,
// which preview and compare read.
TEST_F(CliTest, FormatsAndSizes) {
    const QString picture = save(test::noiseImage(60, 50, 8), "noise.png");
    ASSERT_EQ(runCli({"convert", "--encoder", "quality", picture}).exitCode, 0);
    // Both runs write to the same path, so the bytes of the run without --format are read before
    // the second run replaces them.
    const QByteArray hamFile = test::readFile(hamPathFor(picture));
    ASSERT_EQ(runCli({"convert", "--format", "ham", "--encoder", "quality", picture}).exitCode, 0);
    EXPECT_EQ(test::readFile(hamPathFor(picture)), hamFile);

    struct Case {
        const char* format;
        QSize size;
        QStringList more;
    };
    // The width of 33 is not a multiple of 8 or 16, so its ILBM rows end in padding bits that must
    // not show up as pixels. The 320 x 256 case is the one run without --size, so it checks the
    // default size.
    const Case cases[] = {
        {"ham8", {33, 21}, {}},
        {"ham6", {320, 256}, {}},
        {"ham8", {64, 40}, {"--sliced"}},
        {"ham6", {48, 30}, {"--sliced", "--line-changes", "3"}},
    };
    for (const auto& [format, size, more] : cases) {
        SCOPED_TRACE(std::string(format) + " " + more.join(' ').toStdString());
        QStringList arguments{"convert", "--format", format, picture};
        if (size != QSize(320, 256)) {
            arguments << "--size" << QString("%1x%2").arg(size.width()).arg(size.height());
        }
        const CliResult converted = runCli(arguments + more);
        ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
        const QString ilbm = picture + ".iff";
        // A sliced picture carries its palette changes; a plain one none.
        EXPECT_EQ(test::readFile(ilbm).contains("PCHG"), more.contains("--sliced"));
        // The library's own reading of the file is the reference for the preview below. The
        // sampled pixel at column 5, row 7 lies inside even the smallest case, 33 x 21.
        const ham::IlbmReading read = ham::readIlbm(test::asBytes(test::readFile(ilbm)));
        ASSERT_TRUE(read.picture) << read.problem;
        EXPECT_EQ(read.picture->shown.size(), (ham::FrameSize{size.width(), size.height()}));

        ASSERT_EQ(runCli({"preview", ilbm, path("shown.png")}).exitCode, 0);
        const QImage shown(path("shown.png"));
        ASSERT_EQ(shown.size(), size);
        EXPECT_EQ(test::colourValueOf(shown, 5, 7), read.picture->shown.at(5, 7));
        const CliResult compared = runCli({"compare", picture, ilbm});
        EXPECT_EQ(compared.exitCode, 0) << compared.err.toStdString();
        EXPECT_TRUE(compared.out.contains(" dB at a distance, mean CIEDE2000 ")) << compared.out.toStdString();
    }
    // Not a HAM file, nor an IFF picture that is read.
    test::writeFile(path("other.iff"), QByteArray("FORM\0\0\0\x04" "8SVX", 12));
    // The file just written is a bare 12-byte IFF header of another type. Its length is passed
    // explicitly because the text contains zero bytes, and the literal is split after \x04 because
    // the 8 that follows would otherwise be read as part of the hexadecimal escape.
    const CliResult refused = runCli({"preview", path("other.iff"), path("other.png")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("cannot be shown as an ILBM picture: it is an IFF file of type \"8SVX\", not a "
                                     "picture that is read"))
        << refused.err.toStdString();
}

// --fit allows for the display mode's pixels: a square picture padded into 640 x 256
// pixels that are twice as tall as wide covers 512 of the 640 columns.
TEST_F(CliTest, FitAllowsForThePixelAspectOfTheSize) {
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString picture = save(white, "square.png");
    ASSERT_EQ(runCli({"convert", "--format", "ham8", "--size", "640x256", "--fit", "pad", picture}).exitCode, 0);
    const ham::IlbmReading read = ham::readIlbm(test::asBytes(test::readFile(picture + ".iff")));
    ASSERT_TRUE(read.picture) << read.problem;
    const ham::Frame& shown = read.picture->shown;
    // The bars are (640 - 512) / 2 = 64 columns wide on each side, so the picture covers columns
    // 64 to 575. The samples sit on both sides of each edge, in the first, middle and last rows.
    // The mask drops the low two bits of each component, so 255 and 252 both count as white.
    for (const int y : {0, 128, 255}) {
        EXPECT_EQ(shown.at(63, y) & 0xFCFCFC, 0u) << y;
        EXPECT_EQ(shown.at(64, y) & 0xFCFCFC, 0xFCFCFCu) << y;
        EXPECT_EQ(shown.at(575, y) & 0xFCFCFC, 0xFCFCFCu) << y;
        EXPECT_EQ(shown.at(576, y) & 0xFCFCFC, 0u) << y;
    }
    EXPECT_EQ(read.picture->pixelAspect, (ham::PixelAspect{1, 2}));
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
    // The modifies come in the order green, red, blue, one component a pixel, each going from 255
    // to 252.
    EXPECT_EQ(shown.pixel(1, 0), qRgb(255, 252, 255));
    EXPECT_EQ(shown.pixel(2, 0), qRgb(252, 252, 255));
    EXPECT_EQ(shown.pixel(3, 0), qRgb(252, 252, 252));
    // The second row begins at 252, not at the palette's 255 again, so the colour carries over
    // from the end of the row above. The last check is the frame's bottom right pixel, 448 - 1 and
    // 1120 - 1.
    EXPECT_EQ(shown.pixel(0, 1), qRgb(252, 252, 252));
    EXPECT_EQ(shown.pixel(447, 1119), qRgb(252, 252, 252));
}

TEST_F(CliTest, EncoderChoiceAndCompare) {
    const QString picture = save(test::noiseImage(300, 500, 9).scaled(448, 1120, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation),
                                 "smooth.png");
    const ham::Frame frame = Picture::load(picture).frame();
    // The order matters: the loop holds each encoder's score against the one before it. A higher
    // SSIMULACRA2 score is better, and since the score starts from 0, the standard encoder must
    // come out above 0 as well.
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
        const ham::PictureMeasures measures = ham::measuresBetween(frame, *ham::decodeHamFile(file));
        // Both measures are optional, and an ASSERT stops the test here because the lines below
        // dereference them.
        ASSERT_TRUE(measures.ssimulacra2 && measures.butteraugli);
        EXPECT_EQ(compared.out,
                  QString::asprintf("%.2f dB, %.2f dB at a distance, mean CIEDE2000 %.2f, SSIMULACRA2 %.2f, "
                                    "butteraugli %.2f\n",
                                    psnr, measures.psnrAtDistance, measures.meanCiede2000, *measures.ssimulacra2,
                                    *measures.butteraugli))
            << name;
        // Quality looks closer than standard; best is quality.
        if (encoder == ham::Encoder::Best) {
            EXPECT_GE(*measures.ssimulacra2, previous) << name;
        } else {
            EXPECT_GT(*measures.ssimulacra2, previous) << name;
        }
        previous = *measures.ssimulacra2;

        ASSERT_EQ(runCli({"preview", hamPathFor(picture), path("shown.png")}).exitCode, 0);
        const QImage shown(path("shown.png"));
        const ham::Frame decoded = *ham::decodeHamFile(file);
        EXPECT_EQ(test::colourValueOf(shown, 100, 200), decoded.at(100, 200)) << name;
    }
    // Past a megapixel the perceptual measures are not taken, and the line says so.
    const QString large = save(test::noiseImage(1100, 1000, 5), "large.png");
    // The size has 1,100,000 pixels, past a megapixel counted either as 1,000,000 or as 1,048,576.
    // It needs an ILBM picture, because a HAM file has a fixed 448 x 1120, or 501,760 pixels, and
    // would still be measured.
    ASSERT_EQ(runCli({"convert", "-q", "--format", "ham8", "--size", "1100x1000", large}).exitCode, 0);
    const CliResult unmeasured = runCli({"compare", large, large + ".iff"});
    EXPECT_EQ(unmeasured.exitCode, 0);
    EXPECT_TRUE(unmeasured.out.endsWith(", SSIMULACRA2 and butteraugli not measured above a megapixel\n"))
        << unmeasured.out.toStdString();
    const CliResult missing = runCli({"compare", picture, path("none.ham")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QString("Unable to open file \"%1\"").arg(path("none.ham"))));
}

TEST_F(CliTest, DitherGivesTheLibrarysBytesAndLooksBetterFromADistance) {
    const QString picture = save(test::noiseImage(40, 70, 3).scaled(448, 1120, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation),
                                 "soft.png");
    const ham::Frame frame = Picture::load(picture).frame();
    for (const auto& [name, encoder] : {std::pair{"standard", ham::Encoder::Standard}, std::pair{"quality", ham::Encoder::Quality}}) {
        // Zero means that no plain result has been measured yet, so level 0 must run before level
        // 1. The dithered file then has to beat the plain one by more than 1 dB at a distance, for
        // each encoder.
        double plainAtDistance = 0;
        for (const char* level : {"0", "1"}) {
            const CliResult converted = runCli({"convert", "--encoder", name, "--dither", level, picture});
            ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
            const auto file = test::asBytes(test::readFile(hamPathFor(picture)));
            EXPECT_EQ(file, *ham::encodeHamFile(frame, ham::EncoderSettings{encoder, QString(level).toDouble()}, {}))
                << name << " " << level;
            const double atDistance = ham::psnrAtDistance(frame, *ham::decodeHamFile(file));
            if (plainAtDistance == 0) {
                plainAtDistance = atDistance;
            } else {
                EXPECT_GT(atDistance, plainAtDistance + 1) << name;
            }
        }
    }
}

// IFF pictures and HAM files convert as any picture does, and compare with what is written from them.
TEST_F(CliTest, AmigaPicturesConvertAndCompare) {
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        test::writeFile(path(name), QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        return path(name);
    };
    const QString ilbm = write("quadrants.iff", test::quadrantsIlbm({32, 32}));
    const QString pbm = write("quadrants.lbm", test::quadrantsPbm({31, 20}));
    const QString hamFile = write("quadrants.ham", test::quadrantsHamFile());
    std::vector<std::uint8_t> cut = test::quadrantsIlbm({32, 32});
    cut.resize(cut.size() - 10);
    const QString damaged = write("cut.iff", cut);
    const QString shortHam = write("short.ham", std::vector<std::uint8_t>(1000, 0));

    // Three readable pictures of different kinds go in with two damaged ones: an ILBM that lost
    // its last 10 bytes and a file of 1000 zero bytes. The exit code is 1 because of those two,
    // while the other three are still written.
    const CliResult converted = runCli({"convert", ilbm, pbm, hamFile, damaged, shortHam});
    EXPECT_EQ(converted.exitCode, 1);
    for (const QString& picture : {ilbm, pbm, hamFile}) {
        const std::optional<ham::Frame> shown = ham::decodeHamFile(test::asBytes(test::readFile(hamPathFor(picture))));
        ASSERT_TRUE(shown) << picture.toStdString();
        // The quadrants' middles come through as near as a HAM file shows them.
        EXPECT_EQ(shown->at(100, 1000) & 0xFCFCFC, ham::colourValue(0, 0, 252)) << picture.toStdString();
    }
    EXPECT_TRUE(converted.err.contains(QString("hamconv-cli: %1: Unable to read the IFF picture: it is cut short").arg(damaged)))
        << converted.err.toStdString();
    EXPECT_TRUE(converted.err.contains(
        QString("hamconv-cli: %1: Not a HAM file: a HAM file is exactly 502016 bytes long, this one is 1000").arg(shortHam)));
    EXPECT_FALSE(QFile::exists(hamPathFor(damaged)));
    EXPECT_FALSE(QFile::exists(hamPathFor(shortHam)));

    // A HAM file written by the batch is never one the batch reads.
    const CliResult again = runCli({"convert", hamFile, hamPathFor(hamFile)});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QString("Unable to write file \"%1\": it is a picture of the same batch")
                                       .arg(hamPathFor(hamFile))))
        << again.err.toStdString();

    const CliResult compared = runCli({"compare", hamFile, hamPathFor(hamFile)});
    ASSERT_EQ(compared.exitCode, 0) << compared.err.toStdString();
    EXPECT_TRUE(compared.out.contains(" dB, ")) << compared.out.toStdString();
    // The extension is added to the full name, giving quadrants.iff.iff, so the source picture is
    // not overwritten and can be compared with the result.
    ASSERT_EQ(runCli({"convert", "--format", "ham8", "--size", "64x64", ilbm}).exitCode, 0);
    EXPECT_EQ(runCli({"compare", ilbm, ilbm + ".iff"}).exitCode, 0);
}

TEST_F(CliTest, PreviewRefusesWhatIsNotAHamFile) {
    test::writeFile(path("short.ham"), QByteArray(1000, '\0'));
    const CliResult wrongSize = runCli({"preview", path("short.ham"), path("out.png")});
    EXPECT_EQ(wrongSize.exitCode, 1);
    EXPECT_TRUE(wrongSize.err.contains("is not a HAM file")) << wrongSize.err.toStdString();
    // A refused input must not leave an output file, not even an empty one.
    EXPECT_FALSE(QFile::exists(path("out.png")));

    const CliResult missing = runCli({"preview", path("none.ham"), path("out.png")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QString("Unable to open file \"%1\"").arg(path("none.ham"))));
}

}  // namespace
}  // namespace hamconv
