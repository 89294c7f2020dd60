// hamconv-cli: converts pictures to HAM files or ILBM pictures, and shows what one looks like.

#include "cli/batch_conversion.h"
#include "cli/compare.h"
#include "cli/preview.h"
#include "conversion/conversion_error.h"
#include "conversion/file_names.h"
#include "conversion/reading/picture_formats.h"
#include "conversion/memory.h"
#include "conversion/standard_streams.h"
#include "conversion/encoding/quality_encoder.h"
#include "conversion/encoding/amiga_disk.h"
#include "conversion/run/amiga_disk_writing.h"
#include "conversion/run/output_settings.h"
#include "conversion/run/palette_options.h"
#include "conversion/run/shown_picture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <variant>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Exit statuses.
constexpr int kAllDone = 0;
constexpr int kSomethingFailed = 1;
constexpr int kUsageError = 2;

int usageError(const QString& message) {
    std::fprintf(stderr, "hamconv-cli: %s\nTry 'hamconv-cli --help' for more information.\n",
                 qUtf8Printable(message));
    return kUsageError;
}

// For an unknown option: the argument it came from when that may well be a
// file name starting with '-', as in "-dash.png" (read as the options -d, -a, ...).
QString argumentWithUnknownOption(const QStringList& arguments, const QStringList& unknown) {
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            break;
        }
        if (argument.startsWith(QLatin1String("--"))) {
            // Only a name with an extension looks like a file: "--colour" is a mistyped option.
            const QString name = argument.mid(2).section(QLatin1Char('='), 0, 0);
            if (unknown.contains(name) && name.contains(QLatin1Char('.'))) {
                return argument;
            }
        } else if (argument.startsWith(QLatin1Char('-'))) {
            for (const QChar c : argument.mid(1)) {
                if (unknown.contains(QString(c))) {
                    return argument;
                }
            }
        }
    }
    return {};
}

// The folder HAM files are written to must be there: the reason it cannot be used, or nothing.
QString unusableFolder(const QString& folder) {
    struct stat status {};
    if (::stat(hamconv::nativePath(folder).constData(), &status) != 0) {
        return qt_error_string(errno);
    }
    return S_ISDIR(status.st_mode) ? QString() : qt_error_string(ENOTDIR);
}

// --raw takes an optional layout: "--raw interleaved" and "--raw planes" give it, a
// bare "--raw" means planes. Spelt out as "--raw=LAYOUT" for the parser, which
// knows only options that always or never take a value.
QStringList withRawLayoutSpelt(QStringList arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) {
            break;
        }
        if (arguments[i] == QLatin1String("--raw")) {
            const bool named = i + 1 < arguments.size() && (arguments[i + 1] == QLatin1String("interleaved") ||
                                                              arguments[i + 1] == QLatin1String("planes"));
            arguments[i] = QStringLiteral("--raw=") + (named ? arguments.takeAt(i + 1) : QStringLiteral("planes"));
        }
    }
    return arguments;
}

// Every picture needs buffers of many megabytes. Keep them for the next picture
// rather than handing them back to the system: faulting fresh pages in again
// costs more than decoding the picture.
void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    hamconv::openClosedStandardStreams();
    keepFreedMemoryForReuse();
    hamconv::shareMallocArenaUnderAddressLimit();
    // Past a file size limit a write then fails, and that picture is reported, rather than the batch being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hamconv-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HAMCONV_VERSION));
    // File names are bytes: the arguments are taken as they are, not as Qt decodes them.
    const QStringList programArguments = withRawLayoutSpelt(hamconv::argumentsFromNative(argc, argv));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts pictures into HAM files of 448 x 1120 pixels, or into IFF ILBM\n"
        "pictures in the Amiga's HAM8 or HAM6 mode at any size.\n"
        "\n"
        "Commands:\n"
        "  convert [--jobs N] [--quiet] [--format ham|ham8|ham6] [--size WxH]\n"
        "          [--sliced [--line-changes N]] [--encoder standard|quality|best]\n"
        "          [--dither LEVEL] [--fit stretch|crop|pad] [--output-dir DIR]\n"
        "          [--palette FILE [--palette-fixed]] [--lock INDEX=#RRGGBB]...\n"
        "          [--shared-palette [--write-palette FILE.gpl]]\n"
        "          [--brightness STOPS] [--contrast F] [--saturation F] [--gamma G]\n"
        "          [--sharpen AMOUNT] [--raw [planes|interleaved]] PICTURE...\n"
        "      Writes PICTURE.ham (or with --format ham8 or ham6, PICTURE.iff) next to\n"
        "      each picture, or into DIR. With --encoder quality or best, a picture\n"
        "      closer to the original, in more time. With --dither, smoother gradients\n"
        "      seen from a normal distance.\n"
        "      A palette file is a GIMP (.gpl), JASC (.pal) or Paint.NET palette, an\n"
        "      ILBM picture (its CMAP), a HAM file (its header), Adobe swatches (.aco) or\n"
        "      colour table (.act), or text of #RRGGBB colours; one of more colours than\n"
        "      the format's entries is the set they are chosen from.\n"
        "      A bitmap (BMP) is read 1:1 from its top-left corner whatever --fit says.\n"
        "      With --raw (ham8, ham6), also the picture as the Amiga's chipset takes it,\n"
        "      beside PICTURE.iff: PICTURE.planes (or with --raw interleaved,\n"
        "      PICTURE.iplanes), PICTURE.palette, PICTURE.copper (a copper list), and\n"
        "      include files for assembler (PICTURE.i) and C (PICTURE.h).\n") +
        QString::fromStdString(hamconv::pictureFormatLines(6)) +
        QStringLiteral(
        "  preview FILE OUTPUT.png\n"
        "      Saves the picture a HAM file or an ILBM picture (HAM6, HAM8 or up to\n"
        "      8 bitplanes, palettes that change by line included) shows.\n"
        "  disk [--seconds N] OUT.adf FILE.iff...\n"
        "      Writes a floppy disk image that boots an Amiga into a slideshow of the\n"
        "      HAM6 and HAM8 pictures (plain or sliced, lores or hires, PAL; HAM8 and\n"
        "      hires need AGA): the next on the left mouse button or the space bar, or\n"
        "      after N seconds.\n"
        "  compare [--fit stretch|crop|pad] PICTURE FILE\n"
        "      Prints the PSNR in dB between the picture's frame and what the HAM file or\n"
        "      ILBM picture shows, the PSNR with both blurred (sigma 1 pixel) as seen from\n"
        "      a distance, the mean CIEDE2000 colour difference, and up to a megapixel the\n"
        "      perceptual SSIMULACRA2 (100 the same, 90 no difference seen, 70 high quality)\n"
        "      and butteraugli (libjxl's largest distance, 1 just noticed).\n"
        "\n"
        "A file whose name starts with '-' goes after --: convert -- -photo.png\n"
        "\n"
        "Exit status: 0 all done, 1 some picture or file failed, 2 usage error."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption jobsOption(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Convert N pictures at a time (default: one per core)."), QStringLiteral("N"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Show no progress, only failures."));
    const QCommandLineOption encoderOption(
        {QStringLiteral("e"), QStringLiteral("encoder")},
        QStringLiteral("standard (the default for ham), quality (closer to the picture, a few hundred "
                       "milliseconds a picture; the default for ham8 and ham6) or best (the same as quality: no "
                       "longer search tried was worth its time)."),
        QStringLiteral("NAME"), QStringLiteral("standard"));
    const QCommandLineOption fitOption(
        {QStringLiteral("f"), QStringLiteral("fit")},
        QStringLiteral("How a picture meets the frame's proportions: stretch (the default, the whole picture, "
                       "stretched), crop (fills the frame, the overflow cut evenly from both sides) or pad "
                       "(the whole picture, centred on black). Bitmaps are read 1:1 whatever it says."),
        QStringLiteral("HOW"), QStringLiteral("stretch"));
    const QCommandLineOption outputDirOption(
        {QStringLiteral("o"), QStringLiteral("output-dir")},
        QStringLiteral("Write DIR/NAME.ham for each picture NAME instead of next to it. DIR must exist."),
        QStringLiteral("DIR"));
    parser.addOption(jobsOption);
    parser.addOption(quietOption);
    const QCommandLineOption ditherOption(
        QStringLiteral("dither"),
        QStringLiteral("Share of each pixel's error handed on to its neighbours, 0 to 1 (default 0.85 for quality "
                       "and best, as the eye prefers; 0, none, for standard). Smoother from a distance, a little "
                       "grainier close up."),
        QStringLiteral("LEVEL"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("ham (the default: a HAM file of 448 x 1120, PICTURE.ham), ham8 or ham6 (an IFF ILBM "
                       "picture in HAM8 or HAM6, PICTURE.iff, that Amiga programs and other viewers open)."),
        QStringLiteral("FORMAT"), QStringLiteral("ham"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"),
        QStringLiteral("The ILBM picture's width and height in pixels, each from 16 to 2048 (default 320x256). "
                       "--fit allows for the shape of the pixels the size's display mode shows."),
        QStringLiteral("WxH"));
    const QCommandLineOption slicedOption(
        QStringLiteral("sliced"),
        QStringLiteral("ham8 and ham6: change palette entries between lines (sliced HAM, a PCHG chunk), as many as "
                       "the display can load in the horizontal blank: 14 a line in HAM6, 5 in HAM8."));
    const QCommandLineOption lineChangesOption(
        QStringLiteral("line-changes"),
        QStringLiteral("With --sliced: at most N palette entries changed a line (1 to 16 in HAM6, 64 in HAM8)."),
        QStringLiteral("N"));
    const QCommandLineOption paletteOption(
        QStringLiteral("palette"),
        QStringLiteral("Start from the palette in FILE: its colours are entries 0 on, kept as they are (snapped to "
                       "12 bits in ham6), and the encoder fills the entries it leaves free; a FILE of more colours "
                       "than the entries is the set they are chosen from. A GIMP, JASC or Paint.NET palette, an ILBM "
                       "picture, a HAM file, Adobe swatches or colour table, or text of #RRGGBB colours."),
        QStringLiteral("FILE"));
    const QCommandLineOption paletteFixedOption(
        QStringLiteral("palette-fixed"),
        QStringLiteral("With --palette: the file's palette whole, nothing fitted (entries past its colours black, "
                       "its first colours if it holds more)."));
    const QCommandLineOption lockOption(
        QStringLiteral("lock"),
        QStringLiteral("Palette entry INDEX holds the colour #RRGGBB (snapped as --palette's), and the encoder may "
                       "use it; over --palette's. May be given again for other entries."),
        QStringLiteral("INDEX=#RRGGBB"));
    const QCommandLineOption sharedPaletteOption(
        QStringLiteral("shared-palette"),
        QStringLiteral("One palette fitted to all the pictures together, the same in every file (a slideshow or "
                       "an animation that does not flash between pictures). Each picture is read twice."));
    const QCommandLineOption writePaletteOption(
        QStringLiteral("write-palette"),
        QStringLiteral("With --shared-palette: save the palette as a GIMP palette in FILE."), QStringLiteral("FILE"));
    const QCommandLineOption rawOption(
        QStringLiteral("raw"),
        QStringLiteral("ham8 and ham6: also write the bitplanes in the chipset's order (planes, the default: one "
                       "plane after another, PICTURE.planes; interleaved: line by line, PICTURE.iplanes), the palette "
                       "words (PICTURE.palette), a copper list (PICTURE.copper) and include files for assembler and C "
                       "(PICTURE.i, PICTURE.h). PAL sizes, not interlaced: up to 368x272 in lores, 736x272 in hires (sliced "
                       "320 and 640 wide)."),
        QStringLiteral("LAYOUT"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("disk: show each picture N seconds (1 to %1) or until the left mouse button or the "
                       "space bar, rather than until either.").arg(ham::kMaxDiskSeconds),
        QStringLiteral("N"));
    std::vector<QCommandLineOption> toneOptions;
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        toneOptions.emplace_back(QString::fromUtf8(kind.name), QString::fromUtf8(kind.help),
                                 QString::fromUtf8(kind.valueName));
    }
    parser.addOption(formatOption);
    parser.addOption(sizeOption);
    parser.addOption(slicedOption);
    parser.addOption(lineChangesOption);
    parser.addOption(encoderOption);
    parser.addOption(ditherOption);
    parser.addOption(fitOption);
    parser.addOption(outputDirOption);
    parser.addOption(paletteOption);
    parser.addOption(paletteFixedOption);
    parser.addOption(lockOption);
    parser.addOption(sharedPaletteOption);
    parser.addOption(writePaletteOption);
    parser.addOption(rawOption);
    parser.addOption(secondsOption);
    for (const QCommandLineOption& option : toneOptions) {
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("convert, preview, compare or disk."));
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The command's files."),
                                 QStringLiteral("FILE..."));

    if (!parser.parse(programArguments)) {
        const QString error = hamconv::shownText(parser.errorText());
        const QString dashed = argumentWithUnknownOption(programArguments, parser.unknownOptionNames());
        if (!dashed.isEmpty()) {
            return usageError(
                QStringLiteral("%1\nA file whose name starts with '-' goes after --, as in: hamconv-cli convert -- %2")
                    .arg(error, hamconv::shownText(dashed)));
        }
        return usageError(error);
    }
    if (parser.isSet(helpOption)) {
        parser.showHelp(kAllDone);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }

    QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) {
        return usageError(QStringLiteral("no command given"));
    }
    const QString command = arguments.takeFirst();

    // Options are checked before the pictures: "--jobs photo.png" takes the
    // picture as its value, and the option is what is wrong.
    std::optional<hamconv::Fit> fit;
    const QString fitName = parser.value(fitOption);
    for (const auto& [name, value] : {std::pair{"stretch", hamconv::Fit::Stretch}, {"crop", hamconv::Fit::Crop},
                                      {"pad", hamconv::Fit::Pad}}) {
        if (fitName == QLatin1String(name)) {
            fit = value;
        }
    }
    if (!fit) {
        return usageError(QStringLiteral("--fit is stretch, crop or pad"));
    }

    if (command == QLatin1String("convert")) {
        hamconv::cli::BatchOptions options;
        options.jobs = QThread::idealThreadCount();
        if (parser.isSet(jobsOption)) {
            bool ok = false;
            options.jobs = parser.value(jobsOption).toInt(&ok);
            if (!ok || options.jobs < 1) {
                return usageError(QStringLiteral("--jobs needs a whole number of 1 or more"));
            }
        }
        const auto given = [&](const QCommandLineOption& option) {
            return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
        };
        hamconv::GivenPaletteAndTone paletteAndTone{parser.values(lockOption)};
        for (std::size_t i = 0; i < toneOptions.size(); ++i) {
            paletteAndTone.tone[i] = given(toneOptions[i]);
        }
        const auto settings = hamconv::encoderSettingsFrom({given(encoderOption), parser.value(formatOption),
                                                            given(sizeOption), given(ditherOption),
                                                            parser.isSet(slicedOption), given(lineChangesOption)},
                                                           paletteAndTone);
        if (const auto* problem = std::get_if<QString>(&settings)) {
            return usageError(*problem);
        }
        if (parser.isSet(paletteFixedOption) && !parser.isSet(paletteOption)) {
            return usageError(QStringLiteral("--palette-fixed applies only with --palette"));
        }
        if (parser.isSet(writePaletteOption) && !parser.isSet(sharedPaletteOption)) {
            return usageError(QStringLiteral("--write-palette applies only with --shared-palette"));
        }
        if (parser.isSet(slicedOption) && (parser.isSet(paletteFixedOption) || parser.isSet(sharedPaletteOption))) {
            return usageError(QStringLiteral(
                "--sliced changes palette entries between lines: it cannot keep a palette whole (--palette-fixed, "
                "--shared-palette)"));
        }
        if (arguments.isEmpty()) {
            return usageError(QStringLiteral("convert needs at least one picture"));
        }
        options.encoding = std::get<ham::EncoderSettings>(settings);
        if (parser.isSet(paletteOption)) {
            const QString palette = parser.value(paletteOption);
            try {
                const QString note =
                    hamconv::usePaletteFile(options.encoding, palette, parser.isSet(paletteFixedOption));
                if (!note.isEmpty() && !parser.isSet(quietOption)) {
                    std::fprintf(stderr, "hamconv-cli: %s: %s\n", qUtf8Printable(hamconv::shownText(palette)),
                                 qUtf8Printable(hamconv::shownText(note)));
                }
            } catch (const hamconv::ConversionError& e) {
                std::fprintf(stderr, "hamconv-cli: %s: %s\n", qUtf8Printable(hamconv::shownText(palette)),
                             qUtf8Printable(hamconv::shownText(e.messageWithReason())));
                return kSomethingFailed;
            }
        }
        options.sharedPalette = parser.isSet(sharedPaletteOption);
        options.writePalette = parser.value(writePaletteOption);
        options.fit = *fit;
        if (parser.isSet(outputDirOption)) {
            options.outputDir = parser.value(outputDirOption);
            const QString unusable = unusableFolder(options.outputDir);
            if (!unusable.isEmpty()) {
                const QString shown = hamconv::shownText(options.outputDir);
                std::fprintf(stderr, "hamconv-cli: %s: Unable to write to folder \"%s\": %s\n", qUtf8Printable(shown),
                             qUtf8Printable(shown), qUtf8Printable(unusable));
                return kSomethingFailed;
            }
        }
        if (parser.isSet(rawOption)) {
            const QString layout = parser.value(rawOption);
            if (layout != QLatin1String("planes") && layout != QLatin1String("interleaved")) {
                return usageError(QStringLiteral("--raw is planes or interleaved"));
            }
            if (!ham::isIlbm(options.encoding.format)) {
                return usageError(QStringLiteral("--raw applies only to --format ham8 and ham6"));
            }
            if (const std::string problem =
                    ham::displayProblemFor(options.encoding.size, options.encoding.lineChanges > 0);
                !problem.empty()) {
                return usageError(QStringLiteral("--raw: ") + QString::fromStdString(problem));
            }
            options.raw = layout == QLatin1String("planes") ? ham::PlaneOrder::OneAfterAnother
                                                            : ham::PlaneOrder::Interleaved;
        }
        if (parser.isSet(secondsOption)) {
            return usageError(QStringLiteral("--seconds applies only to disk"));
        }
        options.showProgress = !parser.isSet(quietOption) && isatty(STDERR_FILENO);
        return hamconv::cli::convertBatch(arguments, options) == 0 ? kAllDone : kSomethingFailed;
    }

    if (command == QLatin1String("preview") || command == QLatin1String("compare")) {
        if (arguments.size() != 2) {
            return usageError(command == QLatin1String("preview")
                                  ? QStringLiteral("preview needs a HAM file or ILBM picture and an output picture")
                                  : QStringLiteral("compare needs a picture and a HAM file or ILBM picture"));
        }
        if (parser.isSet(jobsOption) || parser.isSet(quietOption) || parser.isSet(encoderOption) ||
            parser.isSet(outputDirOption) || parser.isSet(ditherOption) || parser.isSet(formatOption) ||
            parser.isSet(slicedOption) || parser.isSet(lineChangesOption) || parser.isSet(sizeOption) ||
            parser.isSet(paletteOption) || parser.isSet(paletteFixedOption) || parser.isSet(lockOption) ||
            parser.isSet(sharedPaletteOption) || parser.isSet(writePaletteOption) ||
            std::any_of(toneOptions.begin(), toneOptions.end(),
                        [&](const QCommandLineOption& option) { return parser.isSet(option); })) {
            return usageError(QStringLiteral(
                "--jobs, --quiet, --encoder, --dither, --format, --size, --sliced, --line-changes, --output-dir, the "
                "palette options and the tone adjustments apply only to convert"));
        }
        if (parser.isSet(rawOption)) {
            return usageError(QStringLiteral("--raw applies only to convert"));
        }
        if (parser.isSet(secondsOption)) {
            return usageError(QStringLiteral("--seconds applies only to disk"));
        }
        if (command == QLatin1String("preview") && parser.isSet(fitOption)) {
            return usageError(QStringLiteral("--fit applies only to convert and compare"));
        }
        try {
            if (command == QLatin1String("preview")) {
                hamconv::cli::writePreview(arguments[0], arguments[1]);
            } else {
                const ham::PictureMeasures measures =
                    hamconv::cli::comparePicture(arguments[0], arguments[1], *fit);
                std::printf("%s\n", qUtf8Printable(hamconv::measuresText(measures)));
            }
        } catch (const hamconv::ConversionError& e) {
            std::fprintf(stderr, "hamconv-cli: %s\n", qUtf8Printable(hamconv::shownText(e.messageWithReason())));
            return kSomethingFailed;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "hamconv-cli: %s\n", qUtf8Printable(hamconv::notEnoughMemoryMessage()));
            return kSomethingFailed;
        }
        return kAllDone;
    }

    if (command == QLatin1String("disk")) {
        if (arguments.size() < 2) {
            return usageError(QStringLiteral("disk needs an output disk image and at least one ILBM picture"));
        }
        if (parser.isSet(jobsOption) || parser.isSet(quietOption) || parser.isSet(encoderOption) ||
            parser.isSet(outputDirOption) || parser.isSet(ditherOption) || parser.isSet(formatOption) ||
            parser.isSet(slicedOption) || parser.isSet(lineChangesOption) || parser.isSet(sizeOption) ||
            parser.isSet(paletteOption) || parser.isSet(paletteFixedOption) || parser.isSet(lockOption) ||
            parser.isSet(sharedPaletteOption) || parser.isSet(writePaletteOption) || parser.isSet(rawOption) ||
            parser.isSet(fitOption) ||
            std::any_of(toneOptions.begin(), toneOptions.end(),
                        [&](const QCommandLineOption& option) { return parser.isSet(option); })) {
            return usageError(QStringLiteral("disk takes only --seconds"));
        }
        int seconds = 0;
        if (parser.isSet(secondsOption)) {
            bool ok = false;
            seconds = parser.value(secondsOption).toInt(&ok);
            if (!ok || seconds < 1 || seconds > ham::kMaxDiskSeconds) {
                return usageError(QStringLiteral("--seconds needs a whole number from 1 to %1").arg(ham::kMaxDiskSeconds));
            }
        }
        const QString output = arguments.takeFirst();
        try {
            const int written = hamconv::writeAmigaDisk(arguments, output, seconds);
            std::printf("%s\n", qUtf8Printable(hamconv::amigaDiskWrittenText(output, written)));
        } catch (const hamconv::ConversionError& e) {
            std::fprintf(stderr, "hamconv-cli: %s\n", qUtf8Printable(hamconv::shownText(e.messageWithReason())));
            return kSomethingFailed;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "hamconv-cli: %s\n", qUtf8Printable(hamconv::notEnoughMemoryMessage()));
            return kSomethingFailed;
        }
        return kAllDone;
    }

    return usageError(QStringLiteral("unknown command \"%1\"").arg(hamconv::shownText(command)));
}
