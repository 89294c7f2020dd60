/*
 * Turns the command line into a start state for the window and applies it together with what
 * earlier runs left behind. One option table, WindowOptions, serves two passes: an early one under
 * a temporary QCoreApplication that answers help and version, and a second that yields either a
 * WindowStart or an exit status. The second pass keeps what was asked for apart from what is a
 * default, because startWindow lets the former override remembered choices. startWindow fills the
 * form before showing it and leaves the pictures to the event loop.
 */
#include "ui/window_start.h"

#include "ui/application.h"
#include "ui/unit1.h"
#include "conversion/encoding/file_format.h"
#include "conversion/run/output_settings.h"

#include "conversion/file_names.h"
#include "conversion/reading/picture_formats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace hamconv {
namespace {

constexpr int kUsageError = 2;

// The parser must stay the first member: members are initialised in the order they are declared,
// and the constructor calls the parser to make help and version.
struct WindowOptions {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    // The default value makes value() answer "standard" even when the option is absent, so only
    // isSet() tells whether it was asked for.
    QCommandLineOption encoder{{QStringLiteral("e"), QStringLiteral("encoder")},
                               QStringLiteral("standard (the default for ham), quality (closer to the picture, a "
                                              "few hundred milliseconds a picture; the default for ham8 and ham6) "
                                              "or best (the same as quality: no longer search tried was worth "
                                              "its time)."),
                               QStringLiteral("NAME"), QStringLiteral("standard")};
    QCommandLineOption dither{QStringLiteral("dither"),
                              QStringLiteral("Share of each pixel's error handed on to its neighbours, 0 to 1 "
                                             "(default 0.85 for quality and best, as the eye prefers; 0, none, "
                                             "for standard). Smoother from a distance, a little grainier close "
                                             "up."),
                              QStringLiteral("LEVEL")};
    // Unlike the size or the diffusion, the format is read through its default when the settings
    // are made, so there they have "ham" to go by.
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("ham (the default: a HAM file, PICTURE.ham), ham8 or ham6 (an IFF ILBM "
                                             "picture in HAM8 or HAM6, PICTURE.iff)."),
                              QStringLiteral("FORMAT"), QStringLiteral("ham")};
    QCommandLineOption sliced{QStringLiteral("sliced"),
                              QStringLiteral("ham8 and ham6: change palette entries between lines (sliced HAM), as "
                                             "many as the display can load: 14 a line in HAM6, 5 in HAM8.")};
    QCommandLineOption lineChanges{QStringLiteral("line-changes"),
                                   QStringLiteral("With --sliced: at most N palette entries changed a line."),
                                   QStringLiteral("N")};
    QCommandLineOption size{QStringLiteral("size"),
                            QStringLiteral("The ILBM picture's width and height, each from 16 to 2048 (default "
                                           "320x256)."),
                            QStringLiteral("WxH")};

    // chopped(1) drops the last character of the format lines, so that text must not be empty.
    WindowOptions() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        parser.setApplicationDescription(
            QStringLiteral("Shows a window that converts a picture into a HAM file of 448 x 1120 pixels,\n"
                           "written next to the picture as PICTURE.ham (or with --format ham8 or ham6, an\n"
                           "IFF ILBM picture, PICTURE.iff). Given a PICTURE, converts it at once, as if it\n"
                           "had been chosen with the window's button.\n") +
            QString::fromStdString(pictureFormatLines(0)).chopped(1));
        // The help lists the options in the order they are added here.
        parser.addOption(format);
        parser.addOption(size);
        parser.addOption(sliced);
        parser.addOption(lineChanges);
        parser.addOption(encoder);
        parser.addOption(dither);
        parser.addPositionalArgument(QStringLiteral("PICTURE"),
                                     QStringLiteral("Pictures to convert at once, one after another (a HAM file "
                                                    "or an ILBM picture alone is opened to be looked at)."),
                                     QStringLiteral("[PICTURE...]"));
    }
};

// Called before parsing in both passes, since showVersion prints this name and version.
// HAMCONV_VERSION has to be a string literal for QStringLiteral to accept it.
void nameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("hamconv"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HAMCONV_VERSION));
}

// Returns the status so that a caller can report and leave in one statement; the int becomes the
// second alternative of parseWindowArguments' result.
int usageError(const QString& message) {
    std::fprintf(stderr, "hamconv: %s\nTry 'hamconv --help' for more information.\n", qUtf8Printable(message));
    return kUsageError;
}

}  // namespace

// Uses parse(), which reports failure by its result, where process() would end the program on an
// unknown option. showHelp and showVersion do not return, so with both options given the help
// wins.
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
    // Needed again after the early pass: with "-platform offscreen --help" that pass fails on Qt's
    // own option and returns, and the help is answered here once QApplication has removed it. The
    // same goes for --help-all, which the early pass does not look for.
    if (options.parser.isSet(options.help) || options.parser.isSet(options.version) ||
        options.parser.isSet(QStringLiteral("help-all"))) {
        options.parser.process(arguments);  // prints the answer and ends the program
    }
    WindowStart start;
    // An absent option becomes nullopt instead of its default: without -e the encoder is nullopt,
    // with "-e standard" it is "standard".
    const auto given = [&](const QCommandLineOption& option) {
        return options.parser.isSet(option) ? std::optional(options.parser.value(option)) : std::nullopt;
    };
    const auto settings =
        encoderSettingsFrom({given(options.encoder), options.parser.value(options.format), given(options.size),
                             given(options.dither), options.parser.isSet(options.sliced), given(options.lineChanges)});
    if (const auto* problem = std::get_if<QString>(&settings)) {
        return usageError(*problem);
    }
    start.settings = std::get<ham::EncoderSettings>(settings);
    // Here the format is nullopt when absent, so that a remembered one can take its place. The
    // diffusion is taken from the settings, already checked and turned into a number. Sliced is
    // either true or nullopt: the command line has no way to ask for false.
    start.given = {given(options.encoder),
                   given(options.format),
                   given(options.size),
                   options.parser.isSet(options.dither) ? std::optional(start.settings.dither) : std::nullopt,
                   options.parser.isSet(options.sliced) ? std::optional(true) : std::nullopt,
                   given(options.lineChanges)};
    for (const QString& picture : options.parser.positionalArguments()) {
        if (picture.isEmpty()) {
            return usageError(QStringLiteral("the picture's name is empty"));
        }
        // The dialog hands over full paths; so does the command line, keeping the name's
        // bytes (QFileInfo would make a name that is not UTF-8 its U+FFFD namesake).
        start.pictures.append(absolutePathOf(picture));
    }
    return start;
}

// The settings are merged from start.given and the remembered choices, not taken from
// start.settings, where defaults are already filled in and look the same as requests.
void startWindow(TForm1& form, const WindowStart& start) {
    const ConversionChoices remembered = rememberedConversion();
    const ham::EncoderSettings settings = settingsFrom(start.given, remembered);
    form.setEncoderSettings(settings);
    if (const auto ilbm = ilbmChoicesOf(remembered); ilbm && !ham::isIlbm(settings.format)) {
        // Only needed when the format chosen is not ILBM; otherwise the settings passed above
        // carry the size and line changes themselves.
        form.setIlbmChoices(ilbm->size, ilbm->lineChanges);  // for when the menu chooses an ILBM picture
    }
    // Qt's dialog opens only folders whose names are UTF-8.
    if (const auto folder = rememberedFolder(); folder && QFile::encodeName(*folder) == nativePath(*folder)) {
        form.OpenDialog1->setDirectory(*folder);
    }
    form.setTone(rememberedTone());
    if (const auto palette = rememberedPalette()) {
        try {
            form.usePalette(*palette);
        } catch (const ConversionError& e) {
            // A palette file may have gone or changed since the last run. The failure must not
            // stop the window from opening, so it goes back to no palette and says so in a note.
            form.usePalette({});
            form.showNote(QStringLiteral("The palette kept from the last run is left out: %1").arg(e.messageWithReason()));
        }
    }
    if (const auto folder = rememberedOutputFolder()) {
        form.setOutputFolder(*folder);
    }
    const auto kept = [](const char* name) { return rememberedWindowState(QString::fromLatin1(name)); };
    // The type is checked first because toBool() on a missing value gives false, which would
    // override the window's own default.
    if (kept("result-when-done").typeId() == QMetaType::Bool) {
        form.setResultShownWhenDone(kept("result-when-done").toBool());
    }
    if (kept("figures").typeId() == QMetaType::Bool) {
        form.showFiguresPanel(kept("figures").toBool());
    }
    bool number = false;
    // toInt sets number in the initialiser, before the condition reads it; a missing or unreadable
    // zoom leaves the image's zoom alone.
    if (const int zoom = kept("zoom").toInt(&number); number) {
        form.Image1->setZoom(zoom);
    }
    // Qt puts a kept geometry on a screen that still has room for it.
    if (kept("geometry").typeId() == QMetaType::QByteArray && form.restoreGeometry(kept("geometry").toByteArray())) {
        // Reached only if restoreGeometry accepted the bytes.
        form.keepRestoredGeometry();
    }
    form.show();
    if (!start.pictures.isEmpty()) {
        // Queued, so the window is shown and startWindow returns before the work begins. The list
        // is copied into the call because start may be gone by then; the form is only referred to,
        // but as the context object it takes the pending call with it if destroyed first.
        QMetaObject::invokeMethod(
            &form, [&form, pictures = start.pictures] { Application::runHandler([&] { form.open(pictures); }); },
            Qt::QueuedConnection);
    }
}

}  // namespace hamconv
