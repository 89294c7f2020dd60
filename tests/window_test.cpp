// The window driven as a user would: the dialog is found when it opens and a
// file is typed into it, the button is clicked, the label is read.

#include "conversion/conversion_run.h"
#include "conversion/picture.h"
#include "tests/fixtures.h"
#include "ui/application.h"
#include "ui/unit1.h"
#include "ui/window_start.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <sys/stat.h>

using hamconv::TForm1;

namespace {

// Each time a modal widget of type T shows, calls act on it from inside its exec().
// Returns the timer; delete it to stop watching.
template <class T>
std::unique_ptr<QTimer> whenShown(std::function<void(T*)> act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(2);
    QObject::connect(timer.get(), &QTimer::timeout, [act, last = static_cast<T*>(nullptr)]() mutable {
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if (shown && shown->isVisible() && shown != last) {
            last = shown;
            act(shown);
        } else if (!shown) {
            last = nullptr;
        }
    });
    timer->start();
    return timer;
}

// Enters the path in the dialog's file name field and clicks its Open button.
void choose(QFileDialog* dialog, const QString& path) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(edit && buttons);
    edit->setText(path);  // typed key by key, the completer's popup would take the Enter
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
}

QByteArray cliOutputFor(const QString& picture, const QString& encoder = QStringLiteral("standard")) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(picture).fileName());
    QFile::copy(picture, copy);
    return hamconv::test::runCli({QStringLiteral("convert"), QStringLiteral("--encoder"), encoder, copy}).exitCode == 0
               ? hamconv::test::readFile(hamconv::hamPathFor(copy))
               : QByteArray();
}

struct ErrorBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Reads the error box when it shows, then presses OK.
std::unique_ptr<QTimer> readErrorBoxAndPressOk(ErrorBox& seen) {
    return whenShown<QMessageBox>([&seen](QMessageBox* box) {
        seen = {box->windowTitle(), box->text(), box->standardButtons(), box->icon()};
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

struct ProgramResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the window program itself with the environment given on top of ours.
ProgramResult runWindowProgram(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(HAMCONV_WINDOW_PATH), arguments);
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() { form_.reset(); }

    void startState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(!form_->windowIcon().isNull());
        QCOMPARE(form_->BitBtn1->text(), QStringLiteral("BitBtn1"));
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(form_->Image1->picture().isNull());
        QCOMPARE(form_->Image1->geometry(), QRect(8, 1, 448, 1120));
        QCOMPARE(form_->BitBtn1->geometry(), QRect(472, 16, 75, 30));
        // The label stands where the form puts it, at least 34 x 15, and wide enough for its text.
        QCOMPARE(form_->Label1->pos(), QPoint(488, 144));
        QVERIFY(form_->Label1->width() >= std::max(34, form_->Label1->sizeHint().width()));
        QVERIFY(form_->Label1->height() >= 15);
        QCOMPARE(form_->Image1->parentWidget()->size(), QSize(574, 1150));
        QCOMPARE(form_->OpenDialog1->windowTitle(), QStringLiteral("Open existing file"));
        QVERIFY(form_->OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(form_->OpenDialog1->defaultSuffix(), QString());
        QCOMPARE(form_->focusWidget(), form_->BitBtn1);

        // Kept on the screen; where the screen is too short, all of it can be scrolled to.
        const auto* scroll = form_->findChild<QScrollArea*>(QStringLiteral("VertScrollBar"));
        QVERIFY(scroll);
        QVERIFY(form_->frameGeometry().height() <= form_->screen()->availableGeometry().height());
        QCOMPARE(scroll->viewport()->height() + scroll->verticalScrollBar()->maximum(), 1150);
        QCOMPARE(scroll->viewport()->width() + scroll->horizontalScrollBar()->maximum(), 574);
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        for (QObject* component : {static_cast<QObject*>(form_->Image1), static_cast<QObject*>(form_->BitBtn1),
                                   static_cast<QObject*>(form_->Label1), static_cast<QObject*>(form_->OpenDialog1)}) {
            QCOMPARE(form_->findChild<QObject*>(component->objectName()), component);
        }
    }

    void cancelLeavesEverythingAsItWas() {
        const auto cancel = whenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(form_->Image1->picture().isNull());
        QVERIFY(QDir(dir_->path()).isEmpty());
    }

    void bitmapIsConvertedAsTheCommandLineDoes() {
        const QString picture = dir_->filePath(QStringLiteral("exact.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 5).save(picture));
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QCOMPARE(form_->Image1->picture().size(), QSize(448, 1120));
        QVERIFY(form_->BitBtn1->isEnabled());
        const QByteArray written = hamconv::test::readFile(hamconv::hamPathFor(picture));
        QCOMPARE(written.size(), 502016);
        QCOMPARE(written, cliOutputFor(picture));
    }

    void otherPictureIsShownAndConvertedScaled() {
        const QString picture = dir_->filePath(QStringLiteral("small.png"));
        QVERIFY(hamconv::test::noiseImage(50, 70, 6).save(picture));
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QCOMPARE(form_->Image1->picture(), hamconv::Picture::load(picture).viewImage());
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
        // What the view paints is the image that was converted, pixel for pixel.
        const QImage painted = form_->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted, form_->Image1->picture());
    }

    void unknownExtensionShowsTheErrorBoxAndOkKeepsTheWindow() {
        const QString shownBefore = dir_->filePath(QStringLiteral("first.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 7).save(shownBefore));
        form_->convert(shownBefore);
        const QImage pictureBefore = form_->Image1->picture();

        const QString text = dir_->filePath(QStringLiteral("notes.txt"));
        hamconv::test::writeFile(text, "not a picture");
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, text); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QCOMPARE(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
        QCOMPARE(seen.text, QStringLiteral("Unknown picture extension.\n\nPress OK to ignore and risk data "
                                           "corruption.\nPress Cancel to kill the program."));
        QCOMPARE(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QCOMPARE(form_->Image1->picture(), pictureBefore);
        QVERIFY(form_->isVisible());
        QVERIFY(!QFile::exists(hamconv::hamPathFor(text)));
    }

    void unwritableOutputShowsTheErrorBox() {
        const QString picture = dir_->filePath(QStringLiteral("p.bmp"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 8).save(picture));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("p.bmp.ham")));  // a folder where the file should go
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QVERIFY2(seen.text.startsWith(QStringLiteral("Unable to write file \"%1\": ").arg(hamconv::hamPathFor(picture))),
                 qPrintable(seen.text));
        QVERIFY(seen.text.endsWith(QStringLiteral(".\n\nPress OK to ignore and risk data corruption.\nPress Cancel "
                                                  "to kill the program.")));
        QVERIFY(form_->BitBtn1->isEnabled());
    }

    // A FIFO does not freeze the window, and the box keeps the plain open
    // message; a link where the HAM file goes is refused, its target untouched.
    void refusedFilesShowTheirMessage_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo as picture") << QStringLiteral("fifo");
        QTest::newRow("link as output") << QStringLiteral("link");
    }
    void refusedFilesShowTheirMessage() {
        QFETCH(QString, kind);
        const QString picture = dir_->filePath(QStringLiteral("x.png"));
        const QString target = dir_->filePath(QStringLiteral("target"));
        hamconv::test::writeFile(target, "kept");
        QString expected;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(mkfifo(QFile::encodeName(picture).constData(), 0644), 0);
            expected = QStringLiteral("Unable to open file \"%1\"").arg(picture);
        } else {
            QVERIFY(hamconv::test::noiseImage(20, 20, 9).save(picture));
            QVERIFY(QFile::link(target, hamconv::hamPathFor(picture)));
            expected = QStringLiteral("Unable to write file \"%1\": it is a symbolic link")
                           .arg(hamconv::hamPathFor(picture));
        }
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        hamconv::Application::runHandler([&] { form_->convert(picture); });
        QCOMPARE(seen.text, expected + QStringLiteral(".\n\nPress OK to ignore and risk data corruption.\nPress Cancel "
                                                      "to kill the program."));
        QCOMPARE(hamconv::test::readFile(target), QByteArray("kept"));
        QVERIFY(form_->BitBtn1->isEnabled());
    }

    void clickDuringRunStartsNothing() {
        const QString picture = dir_->filePath(QStringLiteral("busy.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 9).save(picture));
        int dialogs = 0;
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) {
            if (++dialogs == 1) {
                choose(d, picture);
            } else {
                d->reject();
            }
        });
        bool clickedDuringRun = false;
        QTimer midRun;
        connect(&midRun, &QTimer::timeout, [&] {
            if (form_->isConverting() && !clickedDuringRun) {
                clickedDuringRun = true;
                QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
            }
        });
        midRun.start(1);
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QVERIFY(clickedDuringRun);
        QCOMPARE(dialogs, 1);
        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
    }

    void closingDuringRunStopsItAndLeavesEarlierOutput() {
        const QString picture = dir_->filePath(QStringLiteral("closing.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 10).save(picture));
        hamconv::test::writeFile(hamconv::hamPathFor(picture), "earlier output");
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTimer midRun;
        connect(&midRun, &QTimer::timeout, [&] {
            if (form_->isConverting()) {
                form_->close();
            }
        });
        midRun.start(1);
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QVERIFY(!form_->isVisible());
        QVERIFY(form_->Label1->text() != QStringLiteral("1119"));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), QByteArray("earlier output"));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 2);
    }

    // hamconv PICTURE: the conversion waits for the event loop, then runs as after the dialog.
    void startedWithPictureConvertsItAsTheDialogWould_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("bitmap") << "start.bmp" << "standard" << QString();
        QTest::newRow("bitmap, quality encoder") << "start.bmp" << "quality" << QString();
        QTest::newRow("scaled picture") << "start.png" << "standard" << QString();
        QTest::newRow("unknown extension")
            << "start.txt" << "standard"
            << "Unknown picture extension.\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill "
               "the program.";
    }
    void startedWithPictureConvertsItAsTheDialogWould() {
        QFETCH(QString, fileName);
        QFETCH(QString, encoder);
        QFETCH(QString, errorText);
        const QString picture = dir_->filePath(fileName);
        if (fileName.endsWith(QStringLiteral(".txt"))) {
            hamconv::test::writeFile(picture, "not a picture");
        } else {
            QVERIFY(hamconv::test::noiseImage(fileName.endsWith(QStringLiteral(".bmp")) ? 448 : 60,
                                              fileName.endsWith(QStringLiteral(".bmp")) ? 1120 : 90, 11)
                        .save(picture));
        }
        const auto start = hamconv::parseWindowArguments(
            {QStringLiteral("hamconv"), QStringLiteral("--encoder"), encoder, picture});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);

        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QVERIFY(started.isVisible());
        // Nothing happens before the event loop runs.
        QCOMPARE(started.Label1->text(), QStringLiteral("Label1"));
        QVERIFY(!QFile::exists(hamconv::hamPathFor(picture)));

        if (errorText.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hamconv::hamPathFor(picture)), 60'000);
            QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture, encoder));
            QCOMPARE(started.Image1->picture(), hamconv::Picture::load(picture).viewImage());
            if (encoder == QStringLiteral("standard")) {
                QCOMPARE(started.Label1->text(), QStringLiteral("1119"));
            }
            QVERIFY(seen.text.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(seen.text, errorText, 10'000);
            QCOMPARE(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
            QCOMPARE(seen.icon, QMessageBox::Critical);
            QCOMPARE(started.Label1->text(), QStringLiteral("Label1"));
            QVERIFY(!QFile::exists(hamconv::hamPathFor(picture)));
        }
        QVERIFY(started.isVisible());
        QVERIFY(started.BitBtn1->isEnabled());
    }

    // With no picture the window starts as it always has: nothing is converted.
    void startedWithoutPictureWaitsForTheButton() {
        const auto start = hamconv::parseWindowArguments({QStringLiteral("hamconv")});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        QVERIFY(std::get<hamconv::WindowStart>(start).picture.isEmpty());
        QCOMPARE(std::get<hamconv::WindowStart>(start).encoder, ham::Encoder::Standard);
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QTest::qWait(50);
        QVERIFY(started.isVisible());
        QCOMPARE(started.Label1->text(), QStringLiteral("Label1"));
        QVERIFY(started.Image1->picture().isNull());
    }

    // A picture named relative to the working folder is converted where it lies.
    void relativePictureIsTakenFromTheWorkingFolder() {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
        const auto start = hamconv::parseWindowArguments({QStringLiteral("hamconv"), QStringLiteral("here.png")});
        QDir::setCurrent(before);
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        QCOMPARE(std::get<hamconv::WindowStart>(start).picture, dir_->filePath(QStringLiteral("here.png")));
    }

    // The program's own command line: help and version need no display; a bad
    // option is reported and no window opens.
    void commandLineOfTheProgram_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString tryHelp = QStringLiteral("\nTry 'hamconv --help' for more information.\n");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--encoder <NAME>" << "";
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "[options] [PICTURE]" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "hamconv " HAMCONV_VERSION "\n" << "";
        QTest::newRow("unknown option") << QStringList{"--bogus", "a.png"} << 2 << ""
                                        << "hamconv: Unknown option 'bogus'." + tryHelp;
        QTest::newRow("unknown encoder") << QStringList{"--encoder", "fast", "a.png"} << 2 << ""
                                         << "hamconv: --encoder is standard, quality or best" + tryHelp;
        QTest::newRow("encoder without name") << QStringList{"--encoder"} << 2 << ""
                                              << "hamconv: Missing value after '--encoder'." + tryHelp;
        QTest::newRow("two pictures") << QStringList{"a.png", "b.png"} << 2 << ""
                                      << "hamconv: give at most one picture" + tryHelp;
    }
    void commandLineOfTheProgram() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment environment;
        if (exitCode == 0) {
            // The X11 platform with no display to reach: any attempt at a window would fail.
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99999"));
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-display"));
        }
        const ProgramResult result = runWindowProgram(arguments, environment);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.contains(out), qPrintable(result.out));
        if (exitCode == 0) {
            QCOMPARE(result.err, QString());
        } else {
            QVERIFY2(result.err.endsWith(err), qPrintable(result.err));
        }
    }

    // Cancel in the error box ends the program at once: seen from a child process.
    void cancelInErrorBoxEndsTheProgram() {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--error-box-cancel")});
        QVERIFY(child.waitForFinished(30'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), EXIT_FAILURE);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
};

// Shows the error box and presses Cancel; returns only if the program was not ended.
static int errorBoxCancelChild(int argc, char** argv) {
    hamconv::Application application(argc, argv);
    const auto cancel = whenShown<QMessageBox>(
        [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton); });
    hamconv::Application::showError(QStringLiteral("Something failed"));
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--error-box-cancel") == 0) {
        return errorBoxCancelChild(argc, argv);
    }
    hamconv::Application application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
