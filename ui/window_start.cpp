#include "ui/window_start.h"

#include "ui/application.h"
#include "ui/unit1.h"

#include "conversion/file_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace hamconv {
namespace {

constexpr int kUsageError = 2;

struct WindowOptions {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption encoder{{QStringLiteral("e"), QStringLiteral("encoder")},
                               QStringLiteral("standard (the default), quality (closer to the picture, a few hundred "
                                              "milliseconds a picture) or best (closer still, a few seconds a "
                                              "picture)."),
                               QStringLiteral("NAME"), QStringLiteral("standard")};
    QCommandLineOption dither{QStringLiteral("dither"),
                              QStringLiteral("Share of each pixel's error handed on to its neighbours, 0 to 1 "
                                             "(default 0: none). Smoother from a distance, a little grainier "
                                             "close up."),
                              QStringLiteral("LEVEL"), QStringLiteral("0")};

    WindowOptions() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        parser.setApplicationDescription(
            QStringLiteral("Shows a window that converts a picture into a HAM file of 448 x 1120 pixels,\n"
                           "written next to the picture as PICTURE.ham. Given a PICTURE, converts it at once,\n"
                           "as if it had been chosen with the window's button."));
        parser.addOption(encoder);
        parser.addOption(dither);
        parser.addPositionalArgument(QStringLiteral("PICTURE"), QStringLiteral("The picture to convert at once."),
                                     QStringLiteral("[PICTURE]"));
    }
};

void nameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("hamconv"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HAMCONV_VERSION));
}

int usageError(const QString& message) {
    std::fprintf(stderr, "hamconv: %s\nTry 'hamconv --help' for more information.\n", qUtf8Printable(message));
    return kUsageError;
}

}  // namespace

void answerHelpAndVersion(int argc, char* argv[]) {
    // A plain application object is enough to print the help; it is gone
    // before the window's own is made.
    const QCoreApplication probe(argc, argv);
    nameTheProgram();
    WindowOptions options;
    // Arguments that fail here may be Qt's own (-platform, -style ...): only
    // QApplication can take those, so they are judged after it has.
    if (!options.parser.parse(QCoreApplication::arguments())) {
        return;
    }
    if (options.parser.isSet(options.help)) {
        options.parser.showHelp(0);
    }
    if (options.parser.isSet(options.version)) {
        options.parser.showVersion();
    }
}

std::variant<WindowStart, int> parseWindowArguments(const QStringList& arguments) {
    nameTheProgram();
    WindowOptions options;
    if (!options.parser.parse(arguments)) {
        return usageError(shownText(options.parser.errorText()));
    }
    if (options.parser.isSet(options.help) || options.parser.isSet(options.version) ||
        options.parser.isSet(QStringLiteral("help-all"))) {
        options.parser.process(arguments);  // prints the answer and ends the program
    }
    WindowStart start;
    const std::optional<ham::Encoder> encoder = ham::encoderNamed(options.parser.value(options.encoder).toStdString());
    if (!encoder) {
        return usageError(QStringLiteral("--encoder is standard, quality or best"));
    }
    start.settings.encoder = *encoder;
    bool ditherOk = false;
    start.settings.dither = options.parser.value(options.dither).toDouble(&ditherOk);
    if (!ditherOk || !(start.settings.dither >= 0 && start.settings.dither <= 1)) {
        return usageError(QStringLiteral("--dither needs a level from 0 to 1"));
    }
    const QStringList pictures = options.parser.positionalArguments();
    if (pictures.size() > 1) {
        return usageError(QStringLiteral("give at most one picture"));
    }
    if (!pictures.isEmpty()) {
        if (pictures.constFirst().isEmpty()) {
            return usageError(QStringLiteral("the picture's name is empty"));
        }
        // The dialog hands over full paths; so does the command line.
        start.picture = QFileInfo(pictures.constFirst()).absoluteFilePath();
    }
    return start;
}

void startWindow(TForm1& form, const WindowStart& start) {
    form.setEncoderSettings(start.settings);
    form.show();
    if (!start.picture.isEmpty()) {
        QMetaObject::invokeMethod(
            &form, [&form, picture = start.picture] { Application::runHandler([&] { form.open(picture); }); },
            Qt::QueuedConnection);
    }
}

}  // namespace hamconv
