// hamconv-cli: converts pictures to HAM files, and shows what a HAM file looks like.

#include "cli/batch_conversion.h"
#include "cli/compare.h"
#include "cli/preview.h"
#include "conversion/conversion_error.h"
#include "conversion/quality_encoder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <cstdio>
#include <optional>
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
    keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    // Decoders' warnings about damaged files would only repeat, less clearly, the failures reported here.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    QCoreApplication::setApplicationName(QStringLiteral("hamconv-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HAMCONV_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts pictures into HAM files of 448 x 1120 pixels.\n"
        "\n"
        "Commands:\n"
        "  convert [--jobs N] [--quiet] PICTURE...\n"
        "      Writes PICTURE.ham next to each picture. With --encoder quality or best,\n"
        "      a picture closer to the original, in more time. With --dither, smoother\n"
        "      gradients seen from a normal distance.\n"
        "  preview HAMFILE OUTPUT.png\n"
        "      Saves the picture a HAM file shows.\n"
        "  compare PICTURE HAMFILE\n"
        "      Prints the PSNR in dB between the picture's frame and what the HAM file shows,\n"
        "      the PSNR with both blurred (sigma 1 pixel) as seen from a distance, and the\n"
        "      mean CIEDE2000 colour difference.\n"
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
        QStringLiteral("standard (the default), quality (closer to the picture, a few hundred milliseconds a "
                       "picture) or best (closer still, a few seconds a picture)."),
        QStringLiteral("NAME"), QStringLiteral("standard"));
    parser.addOption(jobsOption);
    parser.addOption(quietOption);
    const QCommandLineOption ditherOption(
        {QStringLiteral("d"), QStringLiteral("dither")},
        QStringLiteral("Share of each pixel's error handed on to its neighbours, 0 to 1 (default 0: none). "
                       "Smoother from a distance, a little grainier close up."),
        QStringLiteral("LEVEL"), QStringLiteral("0"));
    parser.addOption(encoderOption);
    parser.addOption(ditherOption);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("convert, preview or compare."));
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The command's files."),
                                 QStringLiteral("FILE..."));

    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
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

    if (command == QLatin1String("convert")) {
        if (arguments.isEmpty()) {
            return usageError(QStringLiteral("convert needs at least one picture"));
        }
        hamconv::cli::BatchOptions options;
        options.jobs = QThread::idealThreadCount();
        if (parser.isSet(jobsOption)) {
            bool ok = false;
            options.jobs = parser.value(jobsOption).toInt(&ok);
            if (!ok || options.jobs < 1) {
                return usageError(QStringLiteral("--jobs needs a whole number of 1 or more"));
            }
        }
        const std::optional<ham::Encoder> encoder = ham::encoderNamed(parser.value(encoderOption).toStdString());
        if (!encoder) {
            return usageError(QStringLiteral("--encoder is standard, quality or best"));
        }
        options.encoder = *encoder;
        bool ditherOk = false;
        options.dither = parser.value(ditherOption).toDouble(&ditherOk);
        if (!ditherOk || !(options.dither >= 0 && options.dither <= 1)) {
            return usageError(QStringLiteral("--dither needs a level from 0 to 1"));
        }
        options.showProgress = !parser.isSet(quietOption) && isatty(STDERR_FILENO);
        return hamconv::cli::convertBatch(arguments, options) == 0 ? kAllDone : kSomethingFailed;
    }

    if (command == QLatin1String("preview") || command == QLatin1String("compare")) {
        if (arguments.size() != 2) {
            return usageError(command == QLatin1String("preview")
                                  ? QStringLiteral("preview needs a HAM file and an output picture")
                                  : QStringLiteral("compare needs a picture and a HAM file"));
        }
        if (parser.isSet(jobsOption) || parser.isSet(quietOption) || parser.isSet(encoderOption) ||
            parser.isSet(ditherOption)) {
            return usageError(QStringLiteral("--jobs, --quiet, --encoder and --dither apply only to convert"));
        }
        try {
            if (command == QLatin1String("preview")) {
                hamconv::cli::writePreview(arguments[0], arguments[1]);
            } else {
                const ham::PictureMeasures measures = hamconv::cli::comparePicture(arguments[0], arguments[1]);
                std::printf("%.2f dB, %.2f dB at a distance, mean CIEDE2000 %.2f\n", measures.psnr,
                            measures.psnrAtDistance, measures.meanCiede2000);
            }
        } catch (const hamconv::ConversionError& e) {
            std::fprintf(stderr, "hamconv-cli: %s\n", qUtf8Printable(e.message()));
            return kSomethingFailed;
        }
        return kAllDone;
    }

    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}
