// The window driven as a user would: the dialog is found when it opens and a
// file is typed into it, the button is clicked, the label is read.

#include "conversion/conversion_error.h"
#include "conversion/file_names.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/output_settings.h"
#include "conversion/reading/picture.h"
#include "tests/fixtures.h"
#include "conversion/measuring/butteraugli.h"
#include "conversion/run/shown_picture.h"
#include "ui/application.h"
#include "ui/error_map.h"
#include "ui/unit1.h"
#include "ui/window_start.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

using hamconv::TForm1;

namespace {

// The window's client area as designed: the view of 448 x 1120 with the button and label beside it.
constexpr QSize kDesignedSize(574, 1150);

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

QByteArray cliOutputFor(const QString& picture, const QString& encoder = QStringLiteral("standard"),
                        const QString& dither = QStringLiteral("0")) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(picture).fileName());
    QFile::copy(picture, copy);
    return hamconv::test::runCli({QStringLiteral("convert"), QStringLiteral("--encoder"), encoder,
                                  QStringLiteral("--dither"), dither, copy})
                       .exitCode == 0
               ? hamconv::test::readFile(hamconv::hamPathFor(copy))
               : QByteArray();
}

struct ErrorBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString details;  // beneath the text
};

// Reads the error box when it shows, then presses OK.
std::unique_ptr<QTimer> readErrorBoxAndPressOk(ErrorBox& seen) {
    return whenShown<QMessageBox>([&seen](QMessageBox* box) {
        // The details as they read, whether given as text or as markup.
        const QString details = QTextDocumentFragment::fromHtml(box->informativeText()).toPlainText();
        seen = {box->windowTitle(), box->text(), box->standardButtons(), box->icon(), details};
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

// Starts the window program with every argument passed as the bytes given, as a
// shell passes a name that is not UTF-8; its process id, or -1.
pid_t startWindowProgramWithBytes(const QList<QByteArray>& arguments) {
    const QByteArray program(HAMCONV_WINDOW_PATH);
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.constData()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits for the process to end, at most 30 s; the signal that ended it, 0 for an exit, -1 if it did not end.
int signalThatEnded(pid_t child) {
    for (int waited = 0; waited < 3000; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        QThread::msleep(10);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

bool existsNative(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

// What the window answered to a drag that entered it over the picture and was dropped there.
struct DropAnswer {
    bool dragAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Delivered to the window as the window system does, so that Qt finds the widget
// that takes the drop from the one under the pointer.
DropAnswer dragAndDrop(TForm1& form, const QMimeData& data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
    QWindow* window = form.windowHandle();
    const QPointF overPicture = form.Image1->mapTo(&form, QPointF(100, 200));
    DropAnswer answer;
    QDragEnterEvent enter(overPicture.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    answer.dragAccepted = enter.isAccepted();
    QDropEvent drop(overPicture, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    answer.dropAccepted = drop.isAccepted();
    answer.action = drop.dropAction();
    return answer;
}

std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data->setUrls(urls);
    return data;
}

// What the view paints, as the screen would show it.
QImage paintedView(const TForm1& form) {
    return form.Image1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rows of an image from the first one below the view's caption.
QImage belowCaption(const QImage& image) {
    constexpr int kCaptionRows = 40;
    return image.copy(0, kCaptionRows, image.width(), image.height() - kCaptionRows);
}

// Where the painted view first differs from the image drawn from the view's
// frame origin in blocks of this many view pixels across and down; empty if
// nowhere. Rows above skipRows (a caption) are left out, and so is the view
// beyond the frame; a view that shows too little of the frame differs.
QString blockMismatch(const TForm1& form, const QImage& image, QPoint block, int skipRows, qsizetype leastSeen) {
    const QImage painted = paintedView(form);
    const QPointF origin = form.Image1->pictureArea().topLeft();
    qsizetype seen = 0;
    for (int y = skipRows; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QPoint at(int(std::floor((x - origin.x()) / block.x())), int(std::floor((y - origin.y()) / block.y())));
            if (!image.rect().contains(at)) {
                continue;
            }
            ++seen;
            if (painted.pixel(x, y) != image.pixel(at)) {
                return QStringLiteral("view pixel %1,%2").arg(x).arg(y);
            }
        }
    }
    return seen >= leastSeen ? QString() : QStringLiteral("%1 view pixels of the frame seen").arg(seen);
}

// What the command line's preview shows for a HAM file.
QImage cliPreviewOf(const QString& hamPath) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("preview.png"));
    if (hamconv::test::runCli({QStringLiteral("preview"), hamPath, out}).exitCode != 0) {
        return {};
    }
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

void pressOnView(TForm1& form, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    QMouseEvent event(type, at, form.Image1->viewport()->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(form.Image1->viewport(), &event);
}

// The submenu of the view's context menu that holds the entry with this text, or the menu itself.
QMenu* menuHolding(const TForm1& form, const QString& text) {
    QList<QMenu*> menus{form.viewMenu()};
    for (QAction* action : form.viewMenu()->actions()) {
        if (action->menu()) {
            menus.append(action->menu());
        }
    }
    for (QMenu* menu : menus) {
        for (const QAction* action : menu->actions()) {
            if (action->text() == text) {
                return menu;
            }
        }
    }
    return nullptr;
}

QAction* entryIn(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Opens the view's context menu as a right click at this place in the view
// does; whether it shows.
bool openViewMenu(TForm1& form, QPoint at = QPoint(200, 300)) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, form.Image1->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(form.Image1->viewport(), &event);
    return QTest::qWaitFor([&form] { return form.viewMenu()->isVisible(); });
}

// Opens a submenu of the open context menu as a click on its entry does; whether it shows.
bool openSubmenu(TForm1& form, QMenu* menu) {
    QMenu* top = form.viewMenu();
    QTest::mouseClick(top, Qt::LeftButton, Qt::NoModifier, top->actionGeometry(menu->menuAction()).center());
    return QTest::qWaitFor([menu] { return menu->isVisible(); });
}

// Opens the view's context menu as a right click does and clicks the entry with
// this text, opening its submenu first where it is in one.
void chooseFromViewMenu(TForm1& form, const QString& text) {
    QMenu* top = form.viewMenu();
    QVERIFY(openViewMenu(form));
    QMenu* menu = menuHolding(form, text);
    QVERIFY2(menu, qPrintable(text));
    if (menu != top) {
        QVERIFY2(menu->menuAction()->isEnabled(), qPrintable(menu->menuAction()->text()));
        QVERIFY(openSubmenu(form, menu));
    }
    QAction* entry = entryIn(menu, text);
    QVERIFY2(entry && entry->isVisible() && entry->isEnabled(), qPrintable(text));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    QTRY_VERIFY(!top->isVisible());
}

// The conversion's choices ticked in the view's context menu.
QStringList tickedInViewMenu(const TForm1& form) {
    QStringList ticked;
    QList<const QMenu*> menus{form.viewMenu()};
    for (qsizetype i = 0; i < menus.size(); ++i) {
        for (const QAction* action : menus[i]->actions()) {
            if (action->menu()) {
                menus.append(action->menu());
            } else if (action->isChecked() && action->isVisible() &&
                       QStringList{"encoderMenu", "diffusionMenu", "formatMenu", "sizeMenu"}.contains(
                           menus[i]->objectName())) {
                ticked.append(action->text());
            }
        }
    }
    return ticked;
}

// Shows the figures panel: whether it and every text in it show whole within the window.
// The panel is hidden again if it was.
bool figuresShowWhole(TForm1& form) {
    auto* panel = form.figuresPanel();
    auto* showFigures = form.findChild<QAction*>(QStringLiteral("showFigures"));
    const auto hideAgain = qScopeGuard([showFigures, wasHidden = panel->isHidden()] {
        if (wasHidden) {
            showFigures->trigger();
        }
    });
    if (panel->isHidden()) {
        showFigures->trigger();
    }
    if (!panel->isVisible() || !panel->parentWidget()->rect().contains(panel->geometry())) {
        return false;
    }
    for (const QLabel* text : panel->findChildren<QLabel*>()) {
        const int needed = text->hasHeightForWidth() ? text->heightForWidth(text->width()) : text->sizeHint().height();
        if (text->isVisible() && (text->height() < needed || (!text->wordWrap() && text->width() < text->sizeHint().width()) ||
                                  !panel->rect().contains(text->geometry()))) {
            return false;
        }
    }
    return true;
}

// The figures the panel gives for the result (or the previous one), on
// one line as the command line's compare prints them; empty until measured.
QString figuresInViewMenu(const TForm1& form, const QString& which = QStringLiteral("Result: ")) {
    const int column = which.startsWith(QStringLiteral("Previous")) ? 2 : 1;
    const auto* psnr = form.figuresPanel()->findChild<QLabel*>(QStringLiteral("figure1_%1").arg(column));
    return psnr ? psnr->toolTip() : QString();
}

// Waits for the figures measured beside the window's work.
bool measuredInTime(const TForm1& form) {
    QElapsedTimer waited;
    waited.start();
    while (form.isMeasuring() && waited.elapsed() < 60'000) {
        QTest::qWait(20);
    }
    return !form.isMeasuring();
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // What a window remembers stays with each test.
        settings_ = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // The window as designed, as on a screen that holds it.
        form_->resize(kDesignedSize);
        QTRY_COMPARE(form_->Image1->size(), QSize(448, 1120));
    }
    void cleanup() { form_.reset(); }

    void startState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(!form_->windowIcon().isNull());
        QCOMPARE(form_->BitBtn1->text(), QStringLiteral("BitBtn1"));
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(form_->Image1->picture().isNull());
        // At the size designed, everything stands where the form puts it.
        QCOMPARE(form_->Image1->geometry(), QRect(8, 1, 448, 1120));
        QCOMPARE(form_->BitBtn1->geometry(), QRect(472, 16, 75, 30));
        // The label stands where the form puts it, at least 34 x 15, and wide enough for its text.
        QCOMPARE(form_->Label1->pos(), QPoint(488, 144));
        QVERIFY(form_->Label1->width() >= std::max(34, form_->Label1->sizeHint().width()));
        QVERIFY(form_->Label1->height() >= 15);
        QCOMPARE(form_->Image1->parentWidget()->size(), kDesignedSize);
        QCOMPARE(form_->OpenDialog1->windowTitle(), QStringLiteral("Open existing file"));
        QVERIFY(form_->OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(form_->OpenDialog1->defaultSuffix(), QString());
        QCOMPARE(form_->focusWidget(), form_->BitBtn1);
        for (QObject* component : {static_cast<QObject*>(form_->Image1), static_cast<QObject*>(form_->BitBtn1),
                                   static_cast<QObject*>(form_->Label1), static_cast<QObject*>(form_->OpenDialog1)}) {
            QCOMPARE(form_->findChild<QObject*>(component->objectName()), component);
        }
    }

    // A name that is not UTF-8, given on the command line beside its U+FFFD namesake:
    // the window converts exactly that file, as the command line does.
    void nameThatIsNotUtf8ConvertsThatFile() {
        const QByteArray folder = QFile::encodeName(dir_->path());
        const QByteArray stray = folder + "/\xFF.png", namesake = folder + "/\xEF\xBF\xBD.png";
        QVERIFY(hamconv::test::noiseImage(60, 40, 1).save(QString::fromUtf8(namesake)));
        const QByteArray bytes = hamconv::test::readFile(QString::fromUtf8(namesake));
        const int fd = ::open(stray.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
        ::close(fd);
        const pid_t window = startWindowProgramWithBytes({stray});
        QVERIFY(window > 0);
        QTRY_VERIFY_WITH_TIMEOUT(existsNative(stray + ".ham"), 20'000);
        ::kill(window, SIGTERM);
        QCOMPARE(signalThatEnded(window), SIGTERM);
        QVERIFY(!existsNative(namesake + ".ham"));
        // The two hold the same picture: the file written is the one the command line writes for it.
        QByteArray written(600'000, '\0');
        const int in = ::open((stray + ".ham").constData(), O_RDONLY);
        QVERIFY(in >= 0);
        written.resize(::read(in, written.data(), static_cast<std::size_t>(written.size())));
        ::close(in);
        ::unlink(stray.constData());
        ::unlink((stray + ".ham").constData());  // QTemporaryDir cannot remove names that are not UTF-8
        QCOMPARE(written, cliOutputFor(QString::fromUtf8(namesake)));
    }

    // TERM, HUP or INT while the window converts: the conversion stops, nothing is left beside
    // the picture but the picture and any whole file, and the program ends by the signal.
    void signalsStopTheConversionLeavingNoTemporaryFile_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("afterMs");
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            for (const int after : {300, 900, 1500}) {
                QTest::addRow("%s after %d ms", strsignal(signal), after) << signal << after;
            }
        }
    }
    void signalsStopTheConversionLeavingNoTemporaryFile() {
        QFETCH(int, signal);
        QFETCH(int, afterMs);
        const QString picture = dir_->filePath(QStringLiteral("photo.png"));
        QVERIFY(hamconv::test::noiseImage(1600, 1200, 4).save(picture));
        const pid_t window = startWindowProgramWithBytes({"--encoder", "best", QFile::encodeName(picture)});
        QVERIFY(window > 0);
        QThread::msleep(static_cast<unsigned long>(afterMs));
        ::kill(window, signal);
        QCOMPARE(signalThatEnded(window), signal);
        for (const QString& name : QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(name == QStringLiteral("photo.png") ||
                         (name == QStringLiteral("photo.png.ham") &&
                          QFileInfo(dir_->filePath(name)).size() == 502016),
                     qPrintable(name));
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

    void qualityEncoderWritesTheLibrarysBytesWithMovingProgress_data() {
        QTest::addColumn<double>("dither");
        QTest::newRow("quality") << 0.0;
        QTest::newRow("quality, dithered") << 1.0;
    }
    void qualityEncoderWritesTheLibrarysBytesWithMovingProgress() {
        QFETCH(double, dither);
        const ham::EncoderSettings settings{ham::Encoder::Quality, dither};
        form_->setEncoderSettings(settings);
        const QString picture = dir_->filePath(QStringLiteral("quality.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 12).save(picture));
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QStringList shown;  // every text the label takes while the run goes on, as it takes it
        connect(form_.get(), &TForm1::progressShown, this, [&](const QString& text) {
            QCOMPARE(form_->Label1->text(), text);
            QVERIFY(form_->isConverting());
            shown.append(text);
        });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QVERIFY2(shown.size() >= 3, qPrintable(shown.join(QLatin1Char(' '))));  // 0, rows between, the last
        QCOMPARE(shown.front(), QStringLiteral("0"));
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QVERIFY(shown[i].toInt() > shown[i - 1].toInt());
        }
        const auto expected = ham::encodeHamFile(hamconv::Picture::load(picture).frame(), settings, {});
        QVERIFY(expected.has_value());
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)),
                 QByteArray(reinterpret_cast<const char*>(expected->data()), static_cast<qsizetype>(expected->size())));
    }

    void otherPictureIsShownAndConvertedScaled() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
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

    // A file that cannot be used: the box keeps its own text, and beneath it
    // gives the command line's report, with the system's reason and the
    // picture's name. A FIFO does not freeze the window; a link where the HAM
    // file goes is refused, its target untouched.
    void refusedFilesShowTheirMessage_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");     // %1 the picture, %2 the file written
        QTest::addColumn<QString>("details");
        QTest::newRow("fifo as picture") << "fifo" << "x.png" << R"(Unable to open file "%1")"
                                         << R"(Unable to open file "%1": Not a regular file)";
        QTest::newRow("folder as picture") << "folder" << "x.png" << R"(Unable to open file "%1")"
                                           << R"(Unable to open file "%1": Is a directory)";
        QTest::newRow("no such picture") << "missing" << "x.png" << R"(Unable to open file "%1")"
                                         << R"(Unable to open file "%1": No such file or directory)";
        QTest::newRow("markup in the name") << "missing" << "<u>x<u>.png" << R"(Unable to open file "%1")"
                                            << R"(Unable to open file "%1": No such file or directory)";
        QTest::newRow("not a picture") << "text" << "x.txt" << "Unknown picture extension"
                                       << "%1: Unknown picture extension";
        QTest::newRow("link as output") << "link" << "x.png" << R"(Unable to write file "%2": it is a symbolic link)"
                                        << R"(%1: Unable to write file "%2": it is a symbolic link)";
    }
    void refusedFilesShowTheirMessage() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, details);
        const QString picture = dir_->filePath(name);
        const QString target = dir_->filePath(QStringLiteral("target"));
        hamconv::test::writeFile(target, "kept");
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(mkfifo(QFile::encodeName(picture).constData(), 0644), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir_->path()).mkdir(name));
        } else if (kind == QLatin1String("text")) {
            hamconv::test::writeFile(picture, "not a picture");
        } else if (kind == QLatin1String("link")) {
            QVERIFY(hamconv::test::noiseImage(20, 20, 9).save(picture));
            QVERIFY(QFile::link(target, hamconv::hamPathFor(picture)));
        }
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        hamconv::Application::runHandler([&] { form_->convert(picture); });
        const auto named = [&](QString message) {
            return message.replace(QStringLiteral("%1"), picture).replace(QStringLiteral("%2"), hamconv::hamPathFor(picture));
        };
        QCOMPARE(seen.text, named(text) + QStringLiteral(".\n\nPress OK to ignore and risk data corruption.\nPress "
                                                         "Cancel to kill the program."));
        QCOMPARE(seen.details.section(QLatin1Char('\n'), 0, 0), named(details));
        // An output that cannot be written leaves the result to be saved elsewhere, and the box says how.
        QCOMPARE(seen.details.contains(QStringLiteral("\"Save result as\u2026\" (Ctrl+S)")), kind == QLatin1String("link"));
        QCOMPARE(form_->hasSavableResult(), kind == QLatin1String("link"));
        QCOMPARE(hamconv::test::readFile(target), QByteArray("kept"));
        QVERIFY(form_->BitBtn1->isEnabled());
    }

    // A photo stored on its side shows upright, and the file is what the command line writes.
    void turnedPhotoIsShownUpright() {
        QImage stored(80, 40, QImage::Format_RGB32);  // turned a quarter clockwise: red over blue
        for (int y = 0; y < stored.height(); ++y) {
            for (int x = 0; x < stored.width(); ++x) {
                stored.setPixel(x, y, x < 40 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
            }
        }
        const QString picture = dir_->filePath(QStringLiteral("turned.tif"));
        QImageWriter writer(picture, "tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(stored));
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        const QImage shown = form_->Image1->picture();
        QCOMPARE(shown.pixel(224, 200), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(224, 900), qRgb(0, 0, 255));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
    }

    void decoderReasonShowsInTheErrorBox() {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(hamconv::test::noiseImage(64, 64, 11).save(&buffer, "png"));
        const QString picture = dir_->filePath(QStringLiteral("cut.png"));
        hamconv::test::writeFile(picture, png.left(png.size() / 2));
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QCOMPARE(seen.text, QStringLiteral("Unable to read image data (libpng: Read Error).\n\nPress OK to ignore and "
                                           "risk data corruption.\nPress Cancel to kill the program."));
        QVERIFY(!QFile::exists(hamconv::hamPathFor(picture)));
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
        // The quality encoder takes long enough that a busy machine cannot let the run end before the close.
        form_->setEncoderSettings({ham::Encoder::Quality, 0});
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

    // Escape part way through a run: nothing is written, an earlier file stays
    // as it was, the label says so, and the next picture converts as ever.
    void escapeStopsTheRun_data() {
        QTest::addColumn<bool>("earlierFile");
        QTest::newRow("no earlier file") << false;
        QTest::newRow("an earlier file") << true;
    }
    void escapeStopsTheRun() {
        QFETCH(bool, earlierFile);
        const QString picture = dir_->filePath(QStringLiteral("stopped.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 22).save(picture));
        if (earlierFile) {
            hamconv::test::writeFile(hamconv::hamPathFor(picture), "earlier output");
        }
        form_->setEncoderSettings({ham::Encoder::Best, 1});
        activate();
        QString rowWhenStopped;
        connect(form_.get(), &TForm1::progressShown, this, [&](const QString& text) {
            if (rowWhenStopped.isEmpty() && text != QStringLiteral("0")) {
                rowWhenStopped = text;  // under way, not yet done
                QTest::keyClick(form_.get(), Qt::Key_Escape);
            }
        });
        form_->open(picture);  // without the dialog, which would take the window's activation with it

        QVERIFY(!rowWhenStopped.isEmpty());
        QVERIFY(rowWhenStopped.toInt() < 1119);
        QCOMPARE(form_->Label1->text(), QStringLiteral("Stopped"));
        QVERIFY(!form_->isConverting());
        QVERIFY(form_->isVisible());
        QVERIFY(form_->BitBtn1->isEnabled());
        QCOMPARE(QFile::exists(hamconv::hamPathFor(picture)), earlierFile);
        if (earlierFile) {
            QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), QByteArray("earlier output"));
        }
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), earlierFile ? 2 : 1);

        disconnect(form_.get(), &TForm1::progressShown, this, nullptr);
        form_->setEncoderSettings({});
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
    }

    // Once a run ends the view shows what the file shows, pixel for pixel as
    // the command line's preview, its caption saying so; \ shows the picture
    // and again the result; the left button held shows the other one. The menu
    // can keep the picture shown instead, and that choice is kept between runs.
    void resultIsShownByKeyAndByHeldButton() {
        const QString picture = dir_->filePath(QStringLiteral("compared.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 23).save(picture));
        form_->convert(picture);
        activate();
        const QImage pictureShown = form_->Image1->picture();
        const QImage preview = cliPreviewOf(hamconv::hamPathFor(picture));
        QCOMPARE(preview.size(), QSize(448, 1120));
        QVERIFY(preview != pictureShown);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: HAM 448 × 1120, standard, diffusion 0"));
        QCOMPARE(form_->Image1->result(), preview);
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(preview));
        QVERIFY(paintedView(*form_) != preview);  // the caption says which it is

        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Picture);
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(pictureShown));

        pressOnView(*form_, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 300));
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(preview));
        pressOnView(*form_, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 300));
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Picture);

        // As the window showed it before: the picture stays shown, uncaptioned, until \ is pressed.
        chooseFromViewMenu(*form_, QStringLiteral("Show the result when done"));
        QVERIFY(!form_->resultShownWhenDone());
        form_->convert(picture);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Picture);
        QCOMPARE(paintedView(*form_), pictureShown);
        TForm1 next;
        QVERIFY(next.resultShownWhenDone());  // until the kept choices are read
        hamconv::startWindow(next, {});
        QVERIFY(!next.resultShownWhenDone());
    }

    void sideBySideShowsEachSideWithADraggedDivider() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        const QString picture = dir_->filePath(QStringLiteral("sides.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 24).save(picture));
        form_->convert(picture);
        activate();
        QTest::keyClick(form_.get(), Qt::Key_Y);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::SideBySide);
        const QImage pictureShown = form_->Image1->picture();
        const QImage result = form_->Image1->result();
        const auto checkSides = [&](int divider) {
            QCOMPARE(form_->Image1->dividerPosition(), divider);
            const QImage painted = belowCaption(paintedView(*form_));
            const int rows = painted.height();
            QCOMPARE(painted.copy(0, 0, divider - 1, rows), belowCaption(pictureShown).copy(0, 0, divider - 1, rows));
            QCOMPARE(painted.copy(divider + 1, 0, 448 - divider - 1, rows),
                     belowCaption(result).copy(divider + 1, 0, 448 - divider - 1, rows));
        };
        checkSides(224);
        pressOnView(*form_, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(220, 500));
        pressOnView(*form_, QEvent::MouseMove, Qt::LeftButton, QPoint(100, 520));
        pressOnView(*form_, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 520));
        checkSides(100);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::SideBySide);
        QTest::keyClick(form_.get(), Qt::Key_Y);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Picture);
    }

    // Ctrl+Plus steps from the fitted frame through 1:1 and 2x to 4x, where
    // each frame pixel is a 4 x 4 block; flipping keeps the zoom and the place;
    // the middle button pans, Ctrl+wheel zooms about the pointer, Ctrl+0 fits.
    void zoomShowsFramePixelsAsBlocksAndFlippingKeepsThePlace() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        const QString picture = dir_->filePath(QStringLiteral("zoomed.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 25).save(picture));
        form_->convert(picture);
        activate();
        hamconv::PictureView* view = form_->Image1;
        const auto offset = [view] {
            return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
        };
        // Every pixel painted is the frame pixel zoom x zoom blocks from the place shown.
        const auto checkBlocks = [&](const QImage& image, int zoom, int skipRows) {
            const QImage painted = paintedView(*form_);
            QVERIFY(!painted.isNull());
            const QPoint at = offset();
            for (int y = skipRows; y < painted.height(); ++y) {
                for (int x = 0; x < painted.width(); ++x) {
                    if (painted.pixel(x, y) != image.pixel((x + at.x()) / zoom, (y + at.y()) / zoom)) {
                        QFAIL(qPrintable(QStringLiteral("view pixel %1,%2 at offset %3,%4").arg(x).arg(y)
                                             .arg(at.x()).arg(at.y())));
                    }
                }
            }
        };
        for (const int expected : {1, 2, 4}) {
            QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
            QCOMPARE(view->zoom(), expected);
        }
        QVERIFY(offset() != QPoint(0, 0));  // zoomed about the middle of the view
        checkBlocks(view->picture(), 4, 0);

        const QPoint place = offset();
        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(view->zoom(), 4);
        QCOMPARE(offset(), place);
        checkBlocks(view->result(), 4, 40);

        pressOnView(*form_, QEvent::MouseButtonPress, Qt::MiddleButton, QPoint(200, 400));
        pressOnView(*form_, QEvent::MouseMove, Qt::MiddleButton, QPoint(150, 300));
        pressOnView(*form_, QEvent::MouseButtonRelease, Qt::MiddleButton, QPoint(150, 300));
        QCOMPARE(offset(), place + QPoint(50, 100));

        const QPoint pointer(120, 333);
        const QPointF underPointer = QPointF(pointer + offset()) / 4;
        QWheelEvent wheel(pointer, view->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        QCOMPARE(view->zoom(), 2);
        QVERIFY((QPointF(pointer + offset()) / 2 - underPointer).manhattanLength() <= 1);

        QTest::keyClick(form_.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 1);
        QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
        QTest::keyClick(form_.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 0);
        QCOMPARE(offset(), QPoint(0, 0));
        QVERIFY(!view->horizontalScrollBar()->isVisible() && !view->verticalScrollBar()->isVisible());
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(view->result()));
    }

    // Fitted, the whole frame fills what the view has in its own shape, averaged
    // down where the view is smaller, in blocks where it is larger; the view
    // follows the window's size, the button and the label beside it. The wheel
    // scrolls the view, never the window.
    void fitFollowsTheWindowsSize() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        const QString picture = dir_->filePath(QStringLiteral("fitted.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 27).save(picture));
        form_->convert(picture);
        const QImage frame = form_->Image1->picture();
        hamconv::PictureView* view = form_->Image1;

        form_->resize(176 + 126, 480 + 30);
        QTRY_COMPARE(view->size(), QSize(176, 480));
        QCOMPARE(form_->BitBtn1->pos(), QPoint(8 + 176 + 16, 16));
        QCOMPARE(form_->Label1->pos(), QPoint(8 + 176 + 32, 144));
        QCOMPARE(view->pictureArea(), QRectF(0, 20, 176, 440));  // 448 x 1120 in 176 columns, centred
        QCOMPARE(paintedView(*form_).copy(0, 20, 176, 440),
                 frame.scaled(176, 440, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

        form_->resize(874 + 126, 1370 + 30);
        QTRY_COMPARE(view->size(), QSize(874, 1370));
        const QRectF area = view->pictureArea();
        QCOMPARE(area.height(), 1370.0);
        QCOMPARE(area.width(), 1370.0 * 448 / 1120);
        const QImage painted = paintedView(*form_);
        const QPointF block(area.width() / frame.width(), area.height() / frame.height());
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QPointF centre = area.topLeft() + QPointF((x + 0.5) * block.x(), (y + 0.5) * block.y());
                if (painted.pixel(int(centre.x()), int(centre.y())) != frame.pixel(x, y)) {
                    QFAIL(qPrintable(QStringLiteral("frame pixel %1,%2").arg(x).arg(y)));
                }
            }
        }

        // Smaller than the window's own least size: the window scrolls, but not by the wheel over the view.
        form_->resize(150, 120);
        const auto* scroll = form_->findChild<QScrollArea*>(QStringLiteral("VertScrollBar"));
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        const QPoint over(20, 60);
        QWheelEvent wheel(over, view->viewport()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    }

    // An ILBM result, and its picture, are shown with the pixel aspect the file
    // declares: fitted in that shape, and at 1:1 each frame pixel a block of
    // that shape, showing what the command line's preview shows; the caption
    // names the mode and size.
    void ilbmResultIsShownInItsPixelAspect_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("block");  // view pixels per frame pixel at 1:1
        QTest::newRow("HAM8 high resolution") << "ham8" << QSize(640, 256) << QPoint(1, 2);
        QTest::newRow("HAM6 low resolution") << "ham6" << QSize(320, 256) << QPoint(1, 1);
        QTest::newRow("HAM6 low resolution interlaced") << "ham6" << QSize(320, 512) << QPoint(2, 1);
    }
    void ilbmResultIsShownInItsPixelAspect() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        QFETCH(QString, format);
        QFETCH(QSize, size);
        QFETCH(QPoint, block);
        const auto settings = hamconv::encoderSettingsFrom(
            {std::nullopt, format, QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), std::nullopt, false, {}});
        QVERIFY(std::holds_alternative<ham::EncoderSettings>(settings));
        form_->setEncoderSettings(std::get<ham::EncoderSettings>(settings));
        const QString picture = dir_->filePath(QStringLiteral("amiga.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 28).save(picture));
        form_->convert(picture);
        activate();
        const QImage preview = cliPreviewOf(picture + QStringLiteral(".iff"));
        QCOMPARE(preview.size(), size);
        QCOMPARE(form_->Image1->result(), preview);
        QCOMPARE(form_->Image1->picture().size(), size);

        const double shape = double(size.width() * block.x()) / (size.height() * block.y());
        const QRectF fitted = form_->Image1->pictureArea();
        QVERIFY2(std::abs(fitted.width() / fitted.height() - shape) < 0.01, qPrintable(QString::number(shape)));
        QVERIFY(std::abs(fitted.width() - 448) < 1);  // the view is 448 wide and taller than the frame

        QTest::keyClick(form_.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(form_->Image1->zoom(), 1);
        // Wherever the frame is in sight below the caption: at least 200 rows of it.
        const qsizetype leastSeen = qsizetype(std::min(448, size.width() * block.x())) * 200;
        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: %1 %2 × %3, quality, diffusion %4")
                                               .arg(format.toUpper()).arg(size.width()).arg(size.height())
                                               .arg(std::get<ham::EncoderSettings>(settings).dither));
        QCOMPARE(blockMismatch(*form_, preview, block, 40, leastSeen), QString());
        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Picture"));
        QCOMPARE(blockMismatch(*form_, form_->Image1->picture(), block, 40, leastSeen), QString());
    }

    // A stopped "Convert again" keeps the result before it, which still flips
    // against the picture; one that ends shows its result, and the one before it
    // flips against it at the same zoom and place, both sets of figures in the menu.
    void previousResultIsKeptAfterAStop() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        const QString picture = dir_->filePath(QStringLiteral("twice.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 29).save(picture));
        form_->convert(picture);
        const QImage first = form_->Image1->result();
        QVERIFY(measuredInTime(*form_));
        const QString firstFigures = figuresInViewMenu(*form_);
        QVERIFY(!firstFigures.isEmpty());
        QVERIFY(figuresShowWhole(*form_));
        activate();

        chooseFromViewMenu(*form_, QStringLiteral("Best encoder"));
        chooseFromViewMenu(*form_, QStringLiteral("Full diffusion"));
        bool escaped = false;
        connect(form_.get(), &TForm1::progressShown, this, [&](const QString& text) {
            if (!escaped && text != QStringLiteral("0") && form_->isConverting()) {
                escaped = true;  // under way, not yet done
                QTest::keyClick(form_.get(), Qt::Key_Escape);
            }
        });
        activate();  // the menu took the window's activation, and Escape needs it
        form_->convertAgain();  // as the menu's entry does
        QCOMPARE(form_->Label1->text(), QStringLiteral("Stopped"));
        QVERIFY(form_->BitBtn1->isEnabled());
        disconnect(form_.get(), &TForm1::progressShown, this, nullptr);
        QCOMPARE(form_->Image1->result(), first);
        QVERIFY(!form_->Image1->hasPreviousResult());
        QCOMPARE(figuresInViewMenu(*form_), firstFigures);
        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(first));
        QTest::keyClick(form_.get(), Qt::Key_Backslash);
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(form_->Image1->picture()));

        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
        }
        hamconv::PictureView* view = form_->Image1;
        const QPoint place(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
        chooseFromViewMenu(*form_, QStringLiteral("Quality encoder"));
        chooseFromViewMenu(*form_, QStringLiteral("No diffusion"));
        chooseFromViewMenu(*form_, QStringLiteral("Convert again"));
        QTRY_VERIFY_WITH_TIMEOUT(view->hasPreviousResult(), 60'000);
        QTRY_VERIFY(form_->BitBtn1->isEnabled());
        QCOMPARE(view->result(), cliPreviewOf(hamconv::hamPathFor(picture)));
        QVERIFY(view->result() != first);
        QCOMPARE(view->previousResult(), first);
        QCOMPARE(view->shown(), hamconv::PictureView::Shown::Result);

        activate();
        QTest::keyClick(form_.get(), Qt::Key_P);
        QCOMPARE(view->shown(), hamconv::PictureView::Shown::PreviousResult);
        QCOMPARE(view->caption(), QStringLiteral("Previous result: HAM 448 × 1120, standard, diffusion 0"));
        QCOMPARE(view->zoom(), 2);
        QCOMPARE(QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()), place);
        QCOMPARE(blockMismatch(*form_, first, QPoint(2, 2), 40, 400 * 1000), QString());
        QTest::keyClick(form_.get(), Qt::Key_P);
        QCOMPARE(view->shown(), hamconv::PictureView::Shown::Result);
        QCOMPARE(view->caption(), QStringLiteral("Result: HAM 448 × 1120, quality, diffusion 0"));

        QVERIFY(measuredInTime(*form_));
        QCOMPARE(figuresInViewMenu(*form_, QStringLiteral("Previous result: ")), firstFigures);
        const auto compared = hamconv::test::runCli({QStringLiteral("compare"), picture, hamconv::hamPathFor(picture)});
        QCOMPARE(figuresInViewMenu(*form_), compared.out.trimmed());
        QVERIFY(figuresShowWhole(*form_));  // both sets of them now
    }

    // E shows where the eye sees the result differ from the picture:
    // butteraugli's map of the two, coloured over the dimmed picture, its
    // largest distance the figure the menu gives; zoomed in, the caption reads
    // the distance under the pointer.
    void errorMapShowsWhereTheResultFallsShort() {
        form_->setResultShownWhenDone(false);  // the picture first, as the menu can have it
        const QString picture = dir_->filePath(QStringLiteral("mapped.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 30).save(picture));
        form_->convert(picture);
        activate();
        QVERIFY(measuredInTime(*form_));
        hamconv::PictureView* view = form_->Image1;
        QVERIFY(view->hasErrorMap());
        const ham::Frame source = hamconv::Picture::load(picture).frame();
        const ham::Butteraugli seen =
            ham::butteraugli(source, hamconv::readShownFile(hamconv::hamPathFor(picture)).frame);
        QCOMPARE(view->errorMap(), hamconv::errorMapImage(seen.map, source));
        const float largest = *std::max_element(seen.map.begin(), seen.map.end());
        QVERIFY2(figuresInViewMenu(*form_).endsWith(QString::asprintf(", butteraugli %.2f", largest)),
                 qPrintable(figuresInViewMenu(*form_)));

        QTest::keyClick(form_.get(), Qt::Key_E);
        QCOMPARE(view->shown(), hamconv::PictureView::Shown::ErrorMap);
        QVERIFY(form_->findChild<QAction*>(QStringLiteral("showErrorMap"))->isChecked());
        QCOMPARE(belowCaption(paintedView(*form_)), belowCaption(view->errorMap()));
        QTest::keyClick(form_.get(), Qt::Key_1, Qt::ControlModifier);
        const QPoint pointer(200, 500);
        pressOnView(*form_, QEvent::MouseMove, Qt::NoButton, pointer);
        const QPointF origin = view->pictureArea().topLeft();
        const QPoint pixel(int(pointer.x() - origin.x()), int(pointer.y() - origin.y()));
        QVERIFY(view->caption().startsWith(QStringLiteral("Error map (butteraugli: blue 1, green 2, yellow 3, red 5)")));
        QCOMPARE(view->caption().section(QLatin1Char('\n'), 1),
                 QStringLiteral("x %1, y %2: %3").arg(pixel.x()).arg(pixel.y())
                     .arg(double(seen.map[std::size_t(pixel.y()) * 448 + std::size_t(pixel.x())]), 0, 'f', 2));
        QTest::keyClick(form_.get(), Qt::Key_E);
        QCOMPARE(view->shown(), hamconv::PictureView::Shown::Result);

        // The scale: the dimmed picture where nothing is seen, then blue, green, yellow and red.
        const ham::Frame grey(ham::FrameSize{7, 1}, 0x808080);
        const std::vector<float> distances{0, 0.5f, 1, 2, 3, 5, 9};
        const QImage scale = hamconv::errorMapImage(distances, grey);
        const QList<QRgb> expected{qRgb(51, 51, 51), qRgb(26, 26, 136), qRgb(0, 0, 220), qRgb(0, 200, 0),
                                   qRgb(240, 230, 0), qRgb(240, 0, 0), qRgb(240, 0, 0)};
        for (int x = 0; x < 7; ++x) {
            QCOMPARE(scale.pixel(x, 0), expected[x]);
        }
    }

    // The folder the dialog last opened from and the menu's choices are there
    // at the next run of the program, the command line's options taking
    // precedence; what does not read as a choice is left out.
    void choicesAreRememberedBetweenRuns_data() {
        QTest::addColumn<bool>("garbled");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<int>("lineChanges");
        const QString ham8 = QStringLiteral("HAM8 picture (IFF ILBM)");
        const QString sliced = QStringLiteral("Sliced: palettes change between lines");
        QTest::newRow("as chosen") << false << QStringList()
                                   << QStringList{"Best encoder", "Half diffusion", ham8, sliced, "640 × 256"} << 5;
        QTest::newRow("encoder and format given")
            << false << QStringList{"--encoder", "quality", "--format", "ham6"}
            << QStringList{"Quality encoder", "Half diffusion", "HAM6 picture (IFF ILBM)", sliced, "640 × 256"} << 14;
        QTest::newRow("an encoder for HAM files only given")
            << false << QStringList{"--encoder", "standard"}
            << QStringList{"Standard encoder", "Half diffusion", "HAM file", sliced, "640 × 256"} << 0;
        QTest::newRow("diffusion and size given") << false << QStringList{"--dither", "0", "--format", "ham8", "--size", "320x200"}
                                                  << QStringList{"Best encoder", "No diffusion", ham8, sliced, "320 × 200"} << 5;
        QTest::newRow("garbled") << true << QStringList()
                                 << QStringList{"Standard encoder", "No diffusion", "HAM file", "320 × 256"} << 0;
    }
    void choicesAreRememberedBetweenRuns() {
        QFETCH(bool, garbled);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, ticked);
        QFETCH(int, lineChanges);
        if (garbled) {
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("hamconv"),
                               QStringLiteral("hamconv"));
            settings.setValue(QStringLiteral("conversion/encoder"), QStringLiteral("fast"));
            settings.setValue(QStringLiteral("conversion/format"), QStringLiteral("ham9"));
            settings.setValue(QStringLiteral("conversion/size"), QStringLiteral("1x1"));
            settings.setValue(QStringLiteral("conversion/diffusion"), 7);
            settings.setValue(QStringLiteral("conversion/line-changes"), 99);
            settings.setValue(QStringLiteral("dialog/folder"), QByteArray("/no/such/folder"));
        } else {
            for (const char* entry : {"Best encoder", "Half diffusion", "HAM8 picture (IFF ILBM)",
                                      "Sliced: palettes change between lines", "640 × 256"}) {
                chooseFromViewMenu(*form_, QString::fromUtf8(entry));
            }
            const QString text = dir_->filePath(QStringLiteral("notes.txt"));
            hamconv::test::writeFile(text, "not a picture");
            ErrorBox seen;
            const auto box = readErrorBoxAndPressOk(seen);
            const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, text); });
            QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
            QVERIFY(!seen.text.isEmpty());
        }
        form_.reset();  // the program ends

        const auto start = hamconv::parseWindowArguments(QStringList{QStringLiteral("hamconv")} + arguments);
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QCOMPARE(tickedInViewMenu(started), ticked);
        QCOMPARE(started.encoderSettings().lineChanges, lineChanges);
        const QDir dialogFolder = started.OpenDialog1->directory();
        QCOMPARE(dialogFolder == QDir(dir_->path()), !garbled);
    }

    // The view's context menu picks the encoder and the diffusion; "Convert
    // again" writes the library's bytes for them and shows the result, and the
    // figures of the command line's compare are in the menu and the label's tooltip.
    void menuChoicesConvertAgainWithTheLibrarysBytes_data() {
        QTest::addColumn<QString>("encoderEntry");
        QTest::addColumn<QString>("diffusionEntry");
        QTest::addColumn<int>("encoder");
        QTest::addColumn<double>("dither");
        QTest::newRow("quality, half") << "Quality encoder" << "Half diffusion" << int(ham::Encoder::Quality) << 0.5;
        QTest::newRow("standard, full") << "Standard encoder" << "Full diffusion" << int(ham::Encoder::Standard)
                                        << 1.0;
    }
    void menuChoicesConvertAgainWithTheLibrarysBytes() {
        QFETCH(QString, encoderEntry);
        QFETCH(QString, diffusionEntry);
        QFETCH(int, encoder);
        QFETCH(double, dither);
        const QString picture = dir_->filePath(QStringLiteral("again.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 26).save(picture));
        form_->setEncoderSettings({ham::Encoder::Best, 0});
        form_->convert(picture);
        const QByteArray first = hamconv::test::readFile(hamconv::hamPathFor(picture));

        chooseFromViewMenu(*form_, encoderEntry);
        chooseFromViewMenu(*form_, diffusionEntry);
        QCOMPARE(tickedInViewMenu(*form_), QStringList({encoderEntry, diffusionEntry, "HAM file", "320 × 256"}));
        chooseFromViewMenu(*form_, QStringLiteral("Convert again"));
        QTRY_VERIFY_WITH_TIMEOUT(form_->Image1->hasPreviousResult() && !form_->isConverting(), 60'000);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        QVERIFY(form_->BitBtn1->isEnabled());

        const ham::EncoderSettings settings{ham::Encoder(encoder), dither};
        const auto expected = ham::encodeHamFile(hamconv::Picture::load(picture).frame(), settings, {});
        QVERIFY(expected.has_value());
        const QByteArray written = hamconv::test::readFile(hamconv::hamPathFor(picture));
        QCOMPARE(written, QByteArray(reinterpret_cast<const char*>(expected->data()), qsizetype(expected->size())));
        QVERIFY(written != first);
        QCOMPARE(form_->Image1->result(), cliPreviewOf(hamconv::hamPathFor(picture)));

        const auto compared = hamconv::test::runCli({QStringLiteral("compare"), picture, hamconv::hamPathFor(picture)});
        QCOMPARE(compared.exitCode, 0);
        QVERIFY(measuredInTime(*form_));
        QCOMPARE(form_->Label1->toolTip(), compared.out.trimmed());
        QCOMPARE(figuresInViewMenu(*form_), compared.out.trimmed());
        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));
    }

    // Each small step of tone converts again at once; steps back to neutral give the bytes of before.
    void toneStepsConvertAtOnceWithTheLibrarysBytes() {
        const QString picture = dir_->filePath(QStringLiteral("tone.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 27).save(picture));
        form_->convert(picture);
        const QString output = hamconv::hamPathFor(picture);
        const QByteArray first = hamconv::test::readFile(output);
        const ham::Frame frame = hamconv::Picture::load(picture).frame();
        const auto libraryBytes = [&frame](const ham::ToneAdjustments& tone) {
            ham::EncoderSettings settings;
            settings.tone = tone;
            const auto bytes = ham::encodeHamFile(frame, settings, {});
            return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
        };
        const auto converted = [&](const QByteArray& expected) {
            return !form_->isLoading() && !form_->isConverting() && hamconv::test::readFile(output) == expected;
        };

        chooseFromViewMenu(*form_, QStringLiteral("Brightness up"));
        chooseFromViewMenu(*form_, QStringLiteral("Saturation down"));
        const QByteArray adjusted = libraryBytes({.brightness = 0.25, .saturation = 0.9});
        QTRY_VERIFY_WITH_TIMEOUT(converted(adjusted), 60'000);
        QVERIFY(adjusted != first);
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        auto* toneMenu = form_->findChild<QMenu*>(QStringLiteral("toneMenu"));
        QCOMPARE(toneMenu->title(), QStringLiteral("Tone: brightness 0.25, saturation 0.9"));
        QVERIFY(measuredInTime(*form_));
        // The figures are measured against the picture as it is.
        const auto compared = hamconv::test::runCli({QStringLiteral("compare"), picture, output});
        QCOMPARE(figuresInViewMenu(*form_), compared.out.trimmed());

        chooseFromViewMenu(*form_, QStringLiteral("Brightness down"));
        chooseFromViewMenu(*form_, QStringLiteral("Saturation up"));
        QTRY_VERIFY_WITH_TIMEOUT(converted(first), 60'000);
        QCOMPARE(form_->tone(), ham::ToneAdjustments{});
        QCOMPARE(toneMenu->title(), QStringLiteral("Tone: as in the picture"));
    }

    // A palette file chosen in the menu is used at once; one that cannot be used is refused with its reason.
    void paletteFromFileIsUsedAtOnce() {
        const QString picture = dir_->filePath(QStringLiteral("palette.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 28).save(picture));
        form_->convert(picture);
        const QString output = hamconv::hamPathFor(picture);
        const QByteArray first = hamconv::test::readFile(output);
        const QString palette = dir_->filePath(QStringLiteral("three.gpl"));
        hamconv::test::writeFile(palette, "GIMP Palette\n1 2 3\n4 5 6\n7 8 9\n");
        {
            const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, palette); });
            chooseFromViewMenu(*form_, QStringLiteral("Use palette from file\u2026"));
            QTRY_COMPARE_WITH_TIMEOUT(hamconv::test::readFile(output).left(12),
                                      QByteArray("\x01\x02\x03\0\x04\x05\x06\0\x07\x08\x09\0", 12), 60'000);
        }
        QTRY_VERIFY(!form_->isConverting());
        QCOMPARE(form_->paletteFile(), palette);
        QCOMPARE(form_->findChild<QMenu*>(QStringLiteral("paletteMenu"))->title(), QStringLiteral("Palette: three.gpl"));

        const QString bad = dir_->filePath(QStringLiteral("bad.gpl"));
        hamconv::test::writeFile(bad, "GIMP Palette\n1 2\n");
        ErrorBox seen;
        {
            const auto box = readErrorBoxAndPressOk(seen);
            const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, bad); });
            chooseFromViewMenu(*form_, QStringLiteral("Use palette from file\u2026"));
            QTRY_VERIFY(!seen.text.isEmpty());
        }
        QVERIFY2(seen.text.startsWith(QStringLiteral("Unable to use palette \"%1\": line 2: \"1 2\" is not a colour")
                                          .arg(bad)),
                 qPrintable(seen.text));
        QCOMPARE(form_->paletteFile(), palette);  // the one before stays

        chooseFromViewMenu(*form_, QStringLiteral("The encoder's own palette"));
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isConverting() && hamconv::test::readFile(output) == first, 60'000);
        QVERIFY(form_->paletteFile().isEmpty());
    }

    // The menu starts from the command line's options; a level of its own is offered as given.
    void menuStartsFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("ticked");
        QTest::newRow("no options") << QStringList()
                                    << QStringList{"Standard encoder", "No diffusion", "HAM file", "320 × 256"};
        QTest::newRow("best, half") << QStringList{"--encoder", "best", "--dither", "0.5"}
                                    << QStringList{"Best encoder", "Half diffusion", "HAM file", "320 × 256"};
        QTest::newRow("a level and a size of their own")
            << QStringList{"--dither", "0.3", "--format", "ham6", "--size", "100x80"}
            << QStringList{"Quality encoder", "Diffusion 0.3", "HAM6 picture (IFF ILBM)", "100 × 80"};
        QTest::newRow("sliced") << QStringList{"--format", "ham8", "--sliced", "--line-changes", "3"}
                                << QStringList{"Quality encoder", "Diffusion 0.85", "HAM8 picture (IFF ILBM)",
                                               "Sliced: palettes change between lines", "320 × 256"};
    }
    void menuStartsFromTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, ticked);
        const auto start = hamconv::parseWindowArguments(QStringList{QStringLiteral("hamconv")} + arguments);
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QCOMPARE(tickedInViewMenu(started), ticked);
        QVERIFY(!started.measures());
        QCOMPARE(started.Label1->toolTip(), QString());
    }

    // hamconv PICTURE: the conversion waits for the event loop, then runs as after the dialog.
    void startedWithPictureConvertsItAsTheDialogWould_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("dither");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("bitmap") << "start.bmp" << "standard" << "0" << QString();
        QTest::newRow("bitmap, quality encoder") << "start.bmp" << "quality" << "0" << QString();
        QTest::newRow("scaled picture") << "start.png" << "standard" << "0" << QString();
        QTest::newRow("scaled picture, quality encoder, dithered") << "start.png" << "quality" << "1" << QString();
        QTest::newRow("scaled picture, standard encoder, half dithered")
            << "start.png" << "standard" << "0.5" << QString();
        QTest::newRow("unknown extension")
            << "start.txt" << "standard" << "0"
            << "Unknown picture extension.\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill "
               "the program.";
    }
    void startedWithPictureConvertsItAsTheDialogWould() {
        QFETCH(QString, fileName);
        QFETCH(QString, encoder);
        QFETCH(QString, dither);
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
            {QStringLiteral("hamconv"), QStringLiteral("--encoder"), encoder, QStringLiteral("--dither"), dither,
             picture});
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
            QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture, encoder, dither));
            QCOMPARE(started.Image1->picture(), hamconv::Picture::load(picture).viewImage());
            QCOMPARE(started.Label1->text(), QStringLiteral("1119"));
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

    // A name with control characters shows them escaped in the error box.
    void errorBoxShowsControlCharactersEscaped() {
        const QString picture = dir_->filePath(QString::fromUtf8("\x1B]0;pwned\x07\xC2\x9B\x1B[2J.png"));
        const auto start = hamconv::parseWindowArguments({QStringLiteral("hamconv"), picture});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QTRY_VERIFY_WITH_TIMEOUT(!seen.text.isEmpty(), 10'000);
        QCOMPARE(seen.text, QStringLiteral("Unable to open file \"%1\".\n\nPress OK to ignore and risk data "
                                           "corruption.\nPress Cancel to kill the program.")
                                .arg(dir_->filePath(QStringLiteral("\\e]0;pwned\\a\\x9b\\e[2J.png"))));
    }

    // A name that is not UTF-8, beside its U+FFFD namesake: exactly that file is converted.
    void startedWithNameThatIsNotUtf8ConvertsThatFile() {
        const QByteArray folder = QFile::encodeName(dir_->path());
        const QByteArray stray = folder + "/\xFF.png";
        const QByteArray namesake = folder + "/\xEF\xBF\xBD.png";
        const auto removeNative = qScopeGuard([&] {
            for (const QByteArray& name : {stray, stray + ".ham", namesake}) {
                ::unlink(name.constData());
            }
        });
        QVERIFY(hamconv::test::noiseImage(60, 90, 4).save(dir_->filePath(QStringLiteral("a.png"))));
        QVERIFY(hamconv::test::noiseImage(60, 90, 5).save(dir_->filePath(QStringLiteral("b.png"))));
        QCOMPARE(::rename(QFile::encodeName(dir_->filePath(QStringLiteral("a.png"))).constData(), stray.constData()), 0);
        QCOMPARE(::rename(QFile::encodeName(dir_->filePath(QStringLiteral("b.png"))).constData(), namesake.constData()),
                 0);
        const auto start = hamconv::parseWindowArguments({QStringLiteral("hamconv"), hamconv::pathFromNative(stray)});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        QTRY_COMPARE_WITH_TIMEOUT(started.Label1->text(), QStringLiteral("1119"), 60'000);
        QVERIFY(::access((stray + ".ham").constData(), F_OK) == 0);
        QVERIFY(::access((namesake + ".ham").constData(), F_OK) != 0);
        QCOMPARE(started.Image1->picture(), hamconv::Picture::load(hamconv::pathFromNative(stray)).viewImage());
    }

    // --format and --size as the command line takes them: the window writes the same ILBM picture.
    void startedWithFormatAndSizeWritesTheIlbmPicture() {
        const QString picture = dir_->filePath(QStringLiteral("amiga.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 12).save(picture));
        const QStringList options{QStringLiteral("--format"), QStringLiteral("ham6"), QStringLiteral("--size"),
                                  QStringLiteral("40x30")};
        const auto start = hamconv::parseWindowArguments(QStringList{QStringLiteral("hamconv")} + options + QStringList{picture});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        QCOMPARE(std::get<hamconv::WindowStart>(start).settings.encoder, ham::Encoder::Quality);
        TForm1 started;
        hamconv::startWindow(started, std::get<hamconv::WindowStart>(start));
        const QString written = picture + QStringLiteral(".iff");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written), 60'000);
        QTemporaryDir other;
        const QString copy = other.filePath(QStringLiteral("amiga.png"));
        QVERIFY(QFile::copy(picture, copy));
        QCOMPARE(hamconv::test::runCli(QStringList{QStringLiteral("convert")} + options + QStringList{copy}).exitCode, 0);
        QCOMPARE(hamconv::test::readFile(written), hamconv::test::readFile(copy + QStringLiteral(".iff")));
        QTRY_COMPARE(started.Label1->text(), QStringLiteral("29"));
        QVERIFY(!QFile::exists(hamconv::hamPathFor(picture)));
    }

    // With no picture the window starts as it always has: nothing is converted.
    void startedWithoutPictureWaitsForTheButton() {
        const auto start = hamconv::parseWindowArguments({QStringLiteral("hamconv")});
        QVERIFY(std::holds_alternative<hamconv::WindowStart>(start));
        QVERIFY(std::get<hamconv::WindowStart>(start).pictures.isEmpty());
        QCOMPARE(std::get<hamconv::WindowStart>(start).settings.encoder, ham::Encoder::Standard);
        QCOMPARE(std::get<hamconv::WindowStart>(start).settings.dither, 0.0);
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
        QCOMPARE(std::get<hamconv::WindowStart>(start).pictures, QStringList{dir_->filePath(QStringLiteral("here.png"))});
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
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "[options] [PICTURE...]" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "hamconv " HAMCONV_VERSION "\n" << "";
        QTest::newRow("unknown option") << QStringList{"--bogus", "a.png"} << 2 << ""
                                        << "hamconv: Unknown option 'bogus'." + tryHelp;
        QTest::newRow("unknown encoder") << QStringList{"--encoder", "fast", "a.png"} << 2 << ""
                                         << "hamconv: --encoder is standard, quality or best" + tryHelp;
        QTest::newRow("encoder without name") << QStringList{"--encoder"} << 2 << ""
                                              << "hamconv: Missing value after '--encoder'." + tryHelp;
        QTest::newRow("dither out of range") << QStringList{"--dither", "2", "a.png"} << 2 << ""
                                             << "hamconv: --dither needs a level from 0 to 1" + tryHelp;
        QTest::newRow("standard encoder for ILBM")
            << QStringList{"--format", "ham8", "--encoder", "standard", "a.png"} << 2 << ""
            << "hamconv: --encoder standard writes HAM files only; --format ham8 takes quality (the default) or "
               "best" + tryHelp;
        QTest::newRow("size out of range") << QStringList{"--format", "ham6", "--size", "8x8", "a.png"} << 2 << ""
                                           << "hamconv: --size is WIDTHxHEIGHT, each from 16 to 2048, as in 640x512" + tryHelp;
        QTest::newRow("an empty name among pictures") << QStringList{"a.png", ""} << 2 << ""
                                                      << "hamconv: the picture's name is empty" + tryHelp;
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

    // Return and Enter press the focused button as Space does; once however long the key is held.
    void keyPressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << false << 1;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 1;
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false
                                             << 1;
        QTest::newRow("Return repeated while held") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 0;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false << 0;
    }
    void keyPressesTheFocusedButton() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, dialogs);
        const QString picture = dir_->filePath(QStringLiteral("keyed.png"));
        QVERIFY(hamconv::test::noiseImage(30, 40, 13).save(picture));
        int shown = 0;
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) {
            ++shown;
            choose(d, picture);
        });
        QCOMPARE(form_->focusWidget(), form_->BitBtn1);
        if (autoRepeat) {
            QKeyEvent held(QEvent::KeyPress, key, modifiers, QString(), true);
            QApplication::sendEvent(form_->BitBtn1, &held);
        } else {
            QTest::keyClick(form_->BitBtn1, Qt::Key(key), modifiers);
        }

        QCOMPARE(shown, dialogs);
        QCOMPARE(QFile::exists(hamconv::hamPathFor(picture)), dialogs == 1);
        QCOMPARE(form_->Label1->text(), dialogs == 1 ? QStringLiteral("1119") : QStringLiteral("Label1"));
    }

    // A picture dropped from a file manager runs the conversion the dialog runs; the file is copied from, not moved.
    void droppedPictureIsConvertedAsAChosenOne() {
        const QString picture = dir_->filePath(QStringLiteral("dropped.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 14).save(picture));
        const DropAnswer answer = dragAndDrop(*form_, *filesData({picture}));
        QVERIFY(answer.dragAccepted);
        QVERIFY(answer.dropAccepted);
        QCOMPARE(answer.action, Qt::CopyAction);

        QTRY_COMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QTRY_VERIFY(form_->BitBtn1->isEnabled());
        QCOMPARE(form_->Image1->picture().size(), QSize(448, 1120));
        QVERIFY(QFile::exists(picture));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
    }

    // What is not one local file is refused before the drop, and the drop itself starts nothing.
    void dragOfOtherThanFilesIsRefused_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::DropActions>("offered");
        const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("a file and a folder") << QStringList{QStringLiteral("a.png"), QStringLiteral("folder.png")}
                                             << QString() << QString() << copyOrMove;
        QTest::newRow("a web address") << QStringList() << QStringLiteral("https://example.org/a.png") << QString()
                                       << copyOrMove;
        QTest::newRow("a path as text") << QStringList() << QString() << QStringLiteral("a.png") << copyOrMove;
        QTest::newRow("a folder") << QStringList{QStringLiteral("folder.png")} << QString() << QString() << copyOrMove;
        QTest::newRow("a move only") << QStringList{QStringLiteral("a.png")} << QString() << QString()
                                     << Qt::DropActions(Qt::MoveAction);
    }
    void dragOfOtherThanFilesIsRefused() {
        QFETCH(QStringList, files);
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(Qt::DropActions, offered);
        QVERIFY(hamconv::test::noiseImage(20, 20, 15).save(dir_->filePath(QStringLiteral("a.png"))));
        QVERIFY(hamconv::test::noiseImage(20, 20, 16).save(dir_->filePath(QStringLiteral("b.png"))));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.png")));
        QStringList paths;
        for (const QString& file : files) {
            paths.append(dir_->filePath(file));
        }
        const auto data = filesData(paths);
        if (!url.isEmpty()) {
            data->setUrls({QUrl(url)});
        }
        if (!text.isEmpty()) {
            data->setText(dir_->filePath(text));
        }

        const DropAnswer answer = dragAndDrop(*form_, *data, offered);
        QVERIFY(!answer.dragAccepted);
        QVERIFY(!answer.dropAccepted);
        QTest::qWait(50);  // a conversion that a drop started would have begun by now
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(form_->Image1->picture().isNull());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
    }

    void droppedFileThatIsNoPictureShowsTheErrorBox() {
        const QString text = dir_->filePath(QStringLiteral("notes.txt"));
        hamconv::test::writeFile(text, "not a picture");
        ErrorBox seen;
        const auto box = readErrorBoxAndPressOk(seen);
        const DropAnswer answer = dragAndDrop(*form_, *filesData({text}));
        QVERIFY(answer.dropAccepted);

        QTRY_VERIFY(!seen.text.isEmpty());
        QCOMPARE(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
        QCOMPARE(seen.text, QStringLiteral("Unknown picture extension.\n\nPress OK to ignore and risk data "
                                           "corruption.\nPress Cancel to kill the program."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QTRY_VERIFY(form_->BitBtn1->isEnabled());
        QVERIFY(form_->isVisible());
        QVERIFY(!QFile::exists(hamconv::hamPathFor(text)));
    }

    void closeRightAfterADropConvertsNothing() {
        const QString picture = dir_->filePath(QStringLiteral("dropped.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 21).save(picture));
        QVERIFY(dragAndDrop(*form_, *filesData({picture})).dropAccepted);
        form_->close();
        QTest::qWait(50);
        QVERIFY(!form_->isVisible());
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(!QFile::exists(hamconv::hamPathFor(picture)));
    }

    void dropDuringRunIsRefused() {
        const QString picture = dir_->filePath(QStringLiteral("first.bmp"));
        QVERIFY(hamconv::test::noiseImage(448, 1120, 17).save(picture));
        const QString second = dir_->filePath(QStringLiteral("second.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 18).save(second));
        std::optional<DropAnswer> midRun;
        QTimer duringRun;
        connect(&duringRun, &QTimer::timeout, [&] {
            if (form_->isConverting() && !midRun) {
                midRun = dragAndDrop(*form_, *filesData({second}));
            }
        });
        duringRun.start(1);
        QVERIFY(dragAndDrop(*form_, *filesData({picture})).dropAccepted);

        QTRY_COMPARE(form_->Label1->text(), QStringLiteral("1119"));
        QTRY_VERIFY(form_->BitBtn1->isEnabled());
        QVERIFY(midRun);
        QVERIFY(!midRun->dragAccepted);
        QVERIFY(!midRun->dropAccepted);
        QTest::qWait(50);
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
        QVERIFY(!QFile::exists(hamconv::hamPathFor(second)));
    }

    // While a picture loads the window goes on handling events, but starts nothing
    // new; a close then waits for the load, and the loaded picture is not converted.
    void closeDuringLoadIsHonouredWhenTheLoadEnds_data() {
        QTest::addColumn<bool>("loads");
        QTest::newRow("the picture loads") << true;
        QTest::newRow("the picture fails to load") << false;
    }
    void closeDuringLoadIsHonouredWhenTheLoadEnds() {
        QFETCH(bool, loads);
        const QString picture = dir_->filePath(QStringLiteral("slow.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 19).save(picture));
        const QString other = dir_->filePath(QStringLiteral("other.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 20).save(other));
        std::atomic<bool> finishLoad{false};
        form_->setPictureLoader([&finishLoad, loads](const QString& path, const hamconv::FrameShape&) {
            // Held until the window has been seen loading; a window that waits for
            // the load without handling events is let go after a while, and fails below.
            const auto letGo = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!finishLoad && std::chrono::steady_clock::now() < letGo) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!loads) {
                throw hamconv::ConversionError(QStringLiteral("Damaged picture"));
            }
            return hamconv::Picture::load(path);
        });
        int errorBoxes = 0;
        const auto box = whenShown<QMessageBox>([&errorBoxes](QMessageBox* b) {
            ++errorBoxes;
            b->accept();
        });
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, picture); });
        bool seenLoading = false;
        bool buttonOffWhileLoading = false;
        bool visibleAfterClose = false;
        DropAnswer dropWhileLoading;
        QTimer duringLoad;
        connect(&duringLoad, &QTimer::timeout, [&] {
            if (!form_->isLoading() || seenLoading) {
                return;
            }
            seenLoading = true;
            const auto finish = qScopeGuard([&finishLoad] { finishLoad = true; });
            buttonOffWhileLoading = !form_->BitBtn1->isEnabled();
            dropWhileLoading = dragAndDrop(*form_, *filesData({other}));
            form_->close();
            visibleAfterClose = form_->isVisible();
        });
        duringLoad.start(1);
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QVERIFY(seenLoading);
        QVERIFY(buttonOffWhileLoading);
        QVERIFY(!dropWhileLoading.dragAccepted);
        QVERIFY(!dropWhileLoading.dropAccepted);
        QVERIFY(visibleAfterClose);
        QVERIFY(!form_->isVisible());
        QVERIFY(!form_->isLoading());
        QCOMPARE(errorBoxes, 0);
        QCOMPARE(form_->Label1->text(), QStringLiteral("Label1"));
        QVERIFY(form_->Image1->picture().isNull());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 2);
    }

    // Typing a path into the dialog brings up the file name completion; it goes with the
    // dialog, whether Return accepts the dialog or the dialog is closed.
    void completionPopupClosesWithTheDialog_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Return") << true;
        QTest::newRow("dialog closed") << false;
    }
    void completionPopupClosesWithTheDialog() {
        QFETCH(bool, accept);
        const QString picture = dir_->filePath(QStringLiteral("photo.png"));
        QVERIFY(hamconv::test::noiseImage(20, 20, 11).save(picture));
        // A second name the typed one begins with, so that the completion has something to offer.
        QVERIFY(hamconv::test::noiseImage(20, 20, 12).save(picture + QStringLiteral(".orig.png")));
        QPointer<QAbstractItemView> popup;
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) {
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit && edit->completer());
            popup = edit->completer()->popup();
            const auto giveUp = qScopeGuard([d] {
                if (d->isVisible()) {
                    d->reject();
                }
            });
            d->activateWindow();  // the offscreen platform does not activate it by itself
            QTRY_COMPARE(QApplication::activeWindow(), d);
            // Typed through the window system, as keys reach the popup once it shows.
            for (const QChar c : picture) {
                QTest::keyClick(d->windowHandle(), c.toLatin1());
            }
            QTRY_VERIFY(popup->isVisible());
            if (accept) {
                QTest::keyClick(d->windowHandle(), Qt::Key_Return);
            } else {
                d->reject();
            }
        });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);

        QVERIFY(popup);
        QVERIFY(!form_->OpenDialog1->isVisible());
        QCOMPARE(QFile::exists(hamconv::hamPathFor(picture)), accept);
        QTest::qWait(100);  // nothing brings it back later
        QVERIFY(!popup->isVisible());
    }

    // The window stays on any screen at any scale, with the whole frame in view
    // at the fitted zoom, the button, the label and the context menu beside it,
    // and no scroll bar: as designed where the screen holds it, otherwise the
    // view shrinks. Where a frame pixel covers a device pixel or more, each
    // device pixel is one frame pixel's colour. Each case is a child process
    // given the screen and the scale.
    void windowStaysOnTheScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<bool>("designed");   // at its stored place, at the size designed
        QTest::addColumn<bool>("magnified");  // the fitted frame drawn in blocks of device pixels
        QTest::newRow("1920 x 1200") << QSize(1920, 1200) << QByteArray("1") << true << true;
        QTest::newRow("2560 x 2400 at scale 2") << QSize(2560, 2400) << QByteArray("2") << true << true;
        QTest::newRow("1366 x 768") << QSize(1366, 768) << QByteArray("1") << false << false;
        QTest::newRow("1366 x 768 at scale 2") << QSize(1366, 768) << QByteArray("2") << false << false;
        QTest::newRow("1024 x 600") << QSize(1024, 600) << QByteArray("1") << false << false;
        QTest::newRow("1024 x 600 at scale 2") << QSize(1024, 600) << QByteArray("2") << false << false;
        QTest::newRow("1280 x 1024 at scale 1.5") << QSize(1280, 1024) << QByteArray("1.5") << false << false;
        QTest::newRow("1000 x 2400 at scale 2") << QSize(1000, 2400) << QByteArray("2") << false << true;
    }
    void windowStaysOnTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(QByteArray, scale);
        QFETCH(bool, designed);
        QFETCH(bool, magnified);
        const QString config = dir_->filePath(QStringLiteral("screen.json"));
        hamconv::test::writeFile(config, QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, )"
                                                        R"("width": %1, "height": %2}]})")
                                             .arg(screen.width())
                                             .arg(screen.height())
                                             .toUtf8());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--window-on-screen"), QStringLiteral("-platform"),
                     QStringLiteral("offscreen:configfile=") + config});
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitCode(), EXIT_SUCCESS);
        QHash<QString, QRect> seen;
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() == 5) {
                seen.insert(f[0], QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()));
            }
        }
        QCOMPARE(seen.size(), 12);

        const QRect room = seen[QStringLiteral("screen")];
        const double factor = scale.toDouble();
        QCOMPARE(room.size(), QSize(qRound(screen.width() / factor), qRound(screen.height() / factor)));
        const QRect window = seen[QStringLiteral("window")];
        for (const char* part : {"frame", "view", "button", "label", "fitted", "menu", "figures", "widened"}) {
            const QRect r = seen[QLatin1String(part)];
            QVERIFY2(!r.isEmpty() && room.contains(r),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on a screen of %6x%7")
                                    .arg(QLatin1String(part)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                    .arg(room.width()).arg(room.height())));
        }
        for (const char* part : {"view", "button", "label"}) {
            QVERIFY2(window.contains(seen[QLatin1String(part)]), part);
        }
        QVERIFY(seen[QStringLiteral("view")].contains(seen[QStringLiteral("fitted")]));
        QCOMPARE(seen[QStringLiteral("bars")].width(), 0);  // the window itself never scrolls
        QCOMPARE(window.size() == kDesignedSize, designed);
        if (designed) {
            QCOMPARE(seen[QStringLiteral("frame")].topLeft(), QPoint(333, 0));
            QCOMPARE(seen[QStringLiteral("fitted")].size(), QSize(448, 1120));
        } else {
            // The view keeps the frame's shape, so the frame fills it.
            QVERIFY(std::abs(seen[QStringLiteral("fitted")].height() - seen[QStringLiteral("view")].height()) <= 1);
        }
        const int mismatched = seen[QStringLiteral("blocks")].width();
        QCOMPARE(mismatched >= 0, magnified);
        QCOMPARE(std::max(mismatched, 0), 0);
    }

    // Once the file is written the button is free and the figures are measured
    // beside, shown as being measured; Escape stops the measuring and leaves
    // the file. Measured to the end, they are compare's, in the panel too.
    void figuresAreMeasuredBesideAndEscapeStopsThem() {
        const QString picture = dir_->filePath(QStringLiteral("measured.png"));
        QVERIFY(hamconv::test::noiseImage(300, 500, 31).save(picture));
        form_->convert(picture);
        // Nothing has run the event loop since the file was written: the measure cannot have come back.
        QVERIFY(form_->BitBtn1->isEnabled());
        QVERIFY(form_->isMeasuring());
        const auto* measuring = form_->findChild<QLabel*>(QStringLiteral("measuring"));
        QVERIFY(!measuring->isHidden());
        QCOMPARE(measuring->text(), QStringLiteral("Measuring\u2026"));
        QVERIFY(form_->figuresPanel()->text().contains(QStringLiteral("measuring\u2026")));
        activate();
        QTest::keyClick(form_.get(), Qt::Key_Escape);
        QVERIFY(!form_->isMeasuring());
        QVERIFY(measuring->isHidden());
        QTest::qWait(200);
        QVERIFY(!form_->measures());
        QVERIFY(form_->figuresPanel()->text().contains(QStringLiteral("not measured")));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(picture)), cliOutputFor(picture));
        QCOMPARE(form_->Label1->text(), QStringLiteral("1119"));

        // A new conversion while one is measured drops that measure; its own is measured to the end.
        form_->convert(picture);
        form_->convert(picture);
        QVERIFY(measuredInTime(*form_));
        QVERIFY(form_->measures());
        const auto compared = hamconv::test::runCli({QStringLiteral("compare"), picture, hamconv::hamPathFor(picture)});
        QCOMPARE(figuresInViewMenu(*form_), compared.out.trimmed());
        QVERIFY(form_->Image1->hasErrorMap());
        const QString panel = form_->figuresPanel()->text();
        for (const QString& row : {QStringLiteral("PSNR\t%1 dB").arg(form_->measures()->psnr, 0, 'f', 2),
                                   QStringLiteral("SSIMULACRA2\t%1").arg(*form_->measures()->ssimulacra2, 0, 'f', 2),
                                   QStringLiteral("butteraugli\t%1").arg(*form_->measures()->butteraugli, 0, 'f', 2)}) {
            QVERIFY2(panel.contains(row), qPrintable(panel));
        }
        QVERIFY2(panel.contains(QStringLiteral("File size\t") + QLocale::system().formattedDataSize(502016, 1, QLocale::DataSizeIecFormat)),
                 qPrintable(panel));
    }

    // Save as offers the file under its own name with the format's extension,
    // writes the result's bytes where chosen and opens there the next time.
    // Conversions write to the output folder chosen, kept for the next run.
    void resultIsSavedWhereChosen() {
        const QString picture = dir_->filePath(QStringLiteral("saved.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 32).save(picture));
        form_->convert(picture);
        const QByteArray written = hamconv::test::readFile(hamconv::hamPathFor(picture));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("elsewhere")));
        const QString elsewhere = dir_->filePath(QStringLiteral("elsewhere"));
        // What the dialog offers; the choice itself goes in as the dialog hands it over, without
        // typing into a dialog whose folder may still be loading.
        QString offered, suffix, folder;
        {
            const auto look = whenShown<QFileDialog>([&](QFileDialog* d) {
                offered = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
                suffix = d->defaultSuffix();
                folder = d->directory().absolutePath();
                d->reject();
            });
            activate();
            QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
            QTRY_VERIFY(!offered.isEmpty());
        }
        QCOMPARE(offered, QStringLiteral("saved.png.ham"));
        QCOMPARE(suffix, QStringLiteral("ham"));
        QCOMPARE(folder, dir_->path());
        form_->saveResultAs(elsewhere + QStringLiteral("/copy.ham"));
        QCOMPARE(hamconv::test::readFile(elsewhere + QStringLiteral("/copy.ham")), written);

        QString folderOffered;
        const auto look = whenShown<QFileDialog>([&](QFileDialog* d) {
            folderOffered = d->directory().absolutePath();
            d->reject();
        });
        activate();  // the dialog took the window's activation with it
        QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!folderOffered.isEmpty());
        QCOMPARE(folderOffered, elsewhere);

        form_->setOutputFolder(elsewhere);
        form_->convert(picture);
        QCOMPARE(hamconv::test::readFile(elsewhere + QStringLiteral("/saved.png.ham")), written);
        TForm1 next;
        hamconv::startWindow(next, {});
        QCOMPARE(next.outputFolder(), elsewhere);
        QCOMPARE(next.findChild<QMenu*>(QStringLiteral("outputMenu"))->title(), QStringLiteral("Files go: elsewhere"));
    }

    // "Save as Amiga disk…": every ILBM result of a run of several pictures on
    // one disk, the same disk the command line writes of their files; a HAM
    // file is no Amiga picture, and the entry says so by being off.
    void amigaDiskHoldsTheIlbmResults() {
        QStringList pictures;
        for (int i = 0; i < 2; ++i) {
            pictures.append(dir_->filePath(QStringLiteral("disk%1.png").arg(i)));
            QVERIFY(hamconv::test::noiseImage(60, 90, 40 + i).save(pictures.back()));
        }
        QAction* entry = form_->findChild<QAction*>(QStringLiteral("saveAmigaDisk"));
        QVERIFY(entry);
        form_->convert(pictures[0]);
        QVERIFY(!entry->isEnabled());
        QVERIFY_THROWS_EXCEPTION(hamconv::ConversionError, form_->saveAmigaDisk(dir_->filePath(QStringLiteral("ham.adf"))));
        QVERIFY(!QFileInfo::exists(dir_->filePath(QStringLiteral("ham.adf"))));

        const auto settings = hamconv::encoderSettingsFrom(
            {std::nullopt, QStringLiteral("ham6"), QStringLiteral("64x48"), std::nullopt, false, {}});
        QVERIFY(std::holds_alternative<ham::EncoderSettings>(settings));
        form_->setEncoderSettings(std::get<ham::EncoderSettings>(settings));
        form_->convertAll(pictures);
        QVERIFY(entry->isEnabled());
        const QString disk = dir_->filePath(QStringLiteral("both.adf"));
        QCOMPARE(form_->saveAmigaDisk(disk), 2);
        const QString fromFiles = dir_->filePath(QStringLiteral("files.adf"));
        const auto written = hamconv::test::runCli({QStringLiteral("disk"), fromFiles, pictures[0] + QStringLiteral(".iff"),
                                                    pictures[1] + QStringLiteral(".iff")});
        QCOMPARE(written.exitCode, 0);
        QCOMPARE(hamconv::test::readFile(disk), hamconv::test::readFile(fromFiles));
        // Never over a file of the run.
        const QString second = pictures[1] + QStringLiteral(".iff");
        const QByteArray before = hamconv::test::readFile(second);
        QVERIFY_THROWS_EXCEPTION(hamconv::ConversionError, form_->saveAmigaDisk(second));
        QCOMPARE(hamconv::test::readFile(second), before);
    }

    // An ILBM picture opened is shown as a result, exactly as preview shows it,
    // with figures against nothing; compared with a picture, the figures are compare's.
    void openedIlbmIsShownAsAResultAndCompared() {
        const QString picture = dir_->filePath(QStringLiteral("made.png"));
        QVERIFY(hamconv::test::noiseImage(80, 60, 33).save(picture));
        const auto converted = hamconv::test::runCli(
            {QStringLiteral("convert"), QStringLiteral("--quiet"), QStringLiteral("--format"), QStringLiteral("ham6"),
             QStringLiteral("--size"), QStringLiteral("320x200"), picture});
        QCOMPARE(converted.exitCode, 0);
        const QString ilbm = picture + QStringLiteral(".iff");
        form_->open(ilbm);
        QVERIFY(form_->Image1->hasResult());
        QCOMPARE(form_->Image1->result(), cliPreviewOf(ilbm));
        QCOMPARE(form_->Image1->shown(), hamconv::PictureView::Shown::Result);
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: made.png.iff"));
        QVERIFY(!form_->isMeasuring());
        QVERIFY(!form_->measures());
        QVERIFY(form_->lastPicture().isEmpty());  // nothing to convert again
        QVERIFY(!form_->findChild<QAction*>(QStringLiteral("convertAgain"))->isEnabled());
        QVERIFY(form_->findChild<QAction*>(QStringLiteral("compareWithPicture"))->isEnabled());
        QVERIFY(!QFileInfo::exists(ilbm + QStringLiteral(".ham")));  // opened, not converted

        form_->compareWith(picture);
        QVERIFY(measuredInTime(*form_));
        const auto compared = hamconv::test::runCli({QStringLiteral("compare"), picture, ilbm});
        QCOMPARE(compared.exitCode, 0);
        QCOMPARE(figuresInViewMenu(*form_), compared.out.trimmed());
        QVERIFY(form_->figuresPanel()->text().contains(QStringLiteral("made.png.iff against made.png")));

        // A HAM file opens the same way, from the button's dialog.
        QCOMPARE(hamconv::test::runCli({QStringLiteral("convert"), QStringLiteral("--quiet"), picture}).exitCode, 0);
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) { choose(d, hamconv::hamPathFor(picture)); });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QCOMPARE(form_->Image1->result(), cliPreviewOf(hamconv::hamPathFor(picture)));
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: made.png.ham"));
    }

    // Several pictures convert one after another with the same choices; the
    // failures are told together in one box at the end; PageUp and PageDown
    // step through the results, each captioned with its place in the run.
    void severalPicturesConvertOneAfterAnother() {
        const QString first = dir_->filePath(QStringLiteral("a.png"));
        const QString broken = dir_->filePath(QStringLiteral("b.txt"));
        const QString last = dir_->filePath(QStringLiteral("c.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 34).save(first));
        hamconv::test::writeFile(broken, "not a picture");
        QVERIFY(hamconv::test::noiseImage(70, 50, 35).save(last));
        int boxes = 0;
        ErrorBox seen;
        const auto box = whenShown<QMessageBox>([&](QMessageBox* shown) {
            ++boxes;
            seen = {shown->windowTitle(), shown->text(), shown->standardButtons(), shown->icon(),
                    QTextDocumentFragment::fromHtml(shown->informativeText()).toPlainText()};
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QStringList captions;
        connect(form_->Image1, &hamconv::PictureView::shownChanged, this,
                [&] { captions.append(form_->Image1->caption()); });
        // Three files chosen at once, typed as the dialog lists them.
        const auto open = whenShown<QFileDialog>([&](QFileDialog* d) {
            d->setDirectory(dir_->path());
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral(R"("a.png" "b.txt" "c.png")"));
            QTest::mouseClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        disconnect(form_->Image1, &hamconv::PictureView::shownChanged, this, nullptr);
        QTRY_COMPARE(boxes, 1);
        QCOMPARE(seen.text, QStringLiteral("1 of 3 pictures could not be converted.\n\nPress OK to ignore and risk data "
                                           "corruption.\nPress Cancel to kill the program."));
        QCOMPARE(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(seen.details, broken + QStringLiteral(": Unknown picture extension"));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(first)), cliOutputFor(first));
        QCOMPARE(hamconv::test::readFile(hamconv::hamPathFor(last)), cliOutputFor(last));
        QVERIFY(captions.contains(QStringLiteral("Result: 1 of 3, HAM 448 × 1120, standard, diffusion 0")));
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: 3 of 3, HAM 448 × 1120, standard, diffusion 0"));
        QCOMPARE(form_->batchSize(), 2);
        QVERIFY(measuredInTime(*form_));
        QVERIFY(form_->measures());  // the result the run ends on is measured

        activate();
        QTest::keyClick(form_.get(), Qt::Key_PageUp);
        QCOMPARE(form_->Image1->caption(), QStringLiteral("Result: 1 of 3, HAM 448 × 1120, standard, diffusion 0"));
        QCOMPARE(form_->Image1->result(), cliPreviewOf(hamconv::hamPathFor(first)));
        QCOMPARE(form_->Image1->picture(), hamconv::Picture::load(first).viewImage());
        QTest::keyClick(form_.get(), Qt::Key_PageUp);  // there is none before it
        QCOMPARE(form_->batchShown(), 0);
        QTest::keyClick(form_.get(), Qt::Key_PageDown);
        QCOMPARE(form_->Image1->result(), cliPreviewOf(hamconv::hamPathFor(last)));

        // Escape stops the rest of a run.
        QFile::remove(hamconv::hamPathFor(first));
        QFile::remove(hamconv::hamPathFor(last));
        connect(form_.get(), &TForm1::progressShown, this, [&](const QString&) {
            if (form_->isConverting()) {
                QTest::keyClick(form_.get(), Qt::Key_Escape);
            }
        });
        form_->open(QStringList{first, last});
        disconnect(form_.get(), &TForm1::progressShown, this, nullptr);
        QCOMPARE(form_->Label1->text(), QStringLiteral("Stopped"));
        QVERIFY(!QFileInfo::exists(hamconv::hamPathFor(last)));
        QCOMPARE(boxes, 1);
    }

    // Every key of the window is an entry's key, reaches it with the focus on
    // the button, and is shown beside the entry in the menu.
    void keysReachTheirEntries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QKeySequence>("keys");
        const auto row = [](const char* entry, QKeySequence keys) {
            QTest::addRow("%s %s", entry, qPrintable(keys.toString())) << QString::fromLatin1(entry) << keys;
        };
        row("showResult", QKeySequence(Qt::Key_Backslash));
        row("showErrorMap", QKeySequence(Qt::Key_E));
        row("sideBySide", QKeySequence(Qt::Key_Y));
        row("showFigures", QKeySequence(Qt::Key_I));
        row("zoomIn", QKeySequence(Qt::Key_Plus));
        row("zoomIn", QKeySequence(Qt::Key_Equal));
        row("zoomIn", QKeySequence(Qt::CTRL | Qt::Key_Plus));
        row("zoomOut", QKeySequence(Qt::Key_Minus));
        row("zoomOut", QKeySequence(Qt::CTRL | Qt::Key_Minus));
        row("zoomActual", QKeySequence(Qt::Key_1));
        row("zoomActual", QKeySequence(Qt::CTRL | Qt::Key_1));
        row("zoomFit", QKeySequence(Qt::Key_0));
        row("zoomFit", QKeySequence(Qt::Key_F));
        row("zoomFit", QKeySequence(Qt::CTRL | Qt::Key_0));
        row("panLeft", QKeySequence(Qt::Key_Left));
        row("panRight", QKeySequence(Qt::Key_Right));
        row("panUp", QKeySequence(Qt::Key_Up));
        row("panDown", QKeySequence(Qt::Key_Down));
        row("panHome", QKeySequence(Qt::Key_Home));
        row("panEnd", QKeySequence(Qt::Key_End));
        row("openViewMenu", QKeySequence(Qt::SHIFT | Qt::Key_F10));
        row("openViewMenu", QKeySequence(Qt::Key_Menu));
        row("openPictures", QKeySequence(Qt::CTRL | Qt::Key_O));
        row("convertAgain", QKeySequence(Qt::CTRL | Qt::Key_R));
        row("saveResultAs", QKeySequence(Qt::CTRL | Qt::Key_S));
        row("showPreviousResult", QKeySequence(Qt::Key_P));
        row("earlierBatchResult", QKeySequence(Qt::Key_PageUp));
        row("laterBatchResult", QKeySequence(Qt::Key_PageDown));
        row("stop", QKeySequence(Qt::Key_Escape));
    }
    void keysReachTheirEntries() {
        QFETCH(QString, entry);
        QFETCH(QKeySequence, keys);
        // Three pictures converted, the middle one shown with a result before it and
        // an error map, zoomed in and moved: every entry has something to do.
        const QString picture = dir_->filePath(QStringLiteral("keys.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 36).save(picture));
        form_->open(QStringList{picture, picture, picture});
        QVERIFY(measuredInTime(*form_));
        form_->showBatchResult(1);
        const QImage result = form_->Image1->result();
        form_->Image1->setResult(result, QStringLiteral("again"));
        form_->Image1->setErrorMap(result, std::vector<float>(std::size_t(result.width() * result.height())));
        form_->Image1->setZoom(2);
        form_->Image1->panBy({3, 3});
        const bool measuring = entry == QLatin1String("stop");
        if (measuring) {
            form_->convertAgain();  // Escape stops its measuring
        }
        auto* action = form_->findChild<QAction*>(entry);
        QVERIFY(action);
        QVERIFY(action->shortcuts().contains(keys));
        QVERIFY(action->isShortcutVisibleInContextMenu());
        QVERIFY2(action->isEnabled(), qPrintable(entry));
        int triggered = 0;
        connect(action, &QAction::triggered, this, [&] { ++triggered; });
        // Dialogs and the menu the keys open are closed again.
        const auto closeDialogs = whenShown<QDialog>([](QDialog* d) { d->reject(); });
        activate();
        QCOMPARE(form_->focusWidget(), form_->BitBtn1);
        const QKeyCombination key = keys[0];
        QTest::keyClick(form_.get(), key.key(), key.keyboardModifiers());
        QCOMPARE(triggered, 1);
        if (entry == QLatin1String("openViewMenu")) {
            QTRY_VERIFY(form_->viewMenu()->isVisible());
            // Opened at the view, as with the pointer there.
            QVERIFY(form_->Image1->rect().contains(form_->Image1->mapFromGlobal(form_->viewMenu()->pos())));
            form_->viewMenu()->close();
        }
        QTest::qWait(20);
    }

    // Each menu entry with a key shows it; the diffusion given is listed once.
    void menuShowsEveryKeyAndEachChoiceOnce() {
        QList<const QMenu*> menus{form_->viewMenu()};
        for (qsizetype i = 0; i < menus.size(); ++i) {
            for (const QAction* action : menus[i]->actions()) {
                if (action->menu()) {
                    menus.append(action->menu());
                }
                QVERIFY2(action->shortcuts().isEmpty() || action->isShortcutVisibleInContextMenu(),
                         qPrintable(action->text()));
            }
        }
        form_->setEncoderSettings({ham::Encoder::Quality, ham::kQualityDiffusion});
        QStringList diffusions;
        for (const QAction* action : form_->findChild<QMenu*>(QStringLiteral("diffusionMenu"))->actions()) {
            if (action->isVisible()) {
                diffusions.append(action->text() + (action->isChecked() ? QStringLiteral(" (ticked)") : QString()));
            }
        }
        QCOMPARE(diffusions, QStringList({"No diffusion", "Half diffusion", "Diffusion 0.85 (ticked)", "Full diffusion"}));
    }

    // Kept between runs: the tone, the palette by its path (left out, with a
    // note, once it is gone), the panel, the zoom and the window's size and place.
    void windowStateIsKeptBetweenRuns() {
        const QString palette = dir_->filePath(QStringLiteral("kept.gpl"));
        hamconv::test::writeFile(palette, "GIMP Palette\n1 2 3\n4 5 6\n");
        chooseFromViewMenu(*form_, QStringLiteral("Brightness up"));
        form_->usePalette(palette);
        form_->showFiguresPanel(true);
        const QString picture = dir_->filePath(QStringLiteral("zoomed.png"));
        QVERIFY(hamconv::test::noiseImage(60, 90, 37).save(picture));
        form_->convert(picture);
        form_->Image1->setZoom(2);
        form_->resize(500, 500);
        QTRY_COMPARE(form_->size(), QSize(500, 500));
        form_->close();

        TForm1 next;
        hamconv::startWindow(next, {});
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QCOMPARE(next.tone().brightness, 0.25);
        QCOMPARE(next.paletteFile(), palette);
        QVERIFY(next.figuresPanel()->isVisible());
        QCOMPARE(next.Image1->zoom(), 2);
        QTRY_COMPARE(next.size(), QSize(500, 500));
        QVERIFY(next.findChild<QLabel*>(QStringLiteral("note"))->isHidden());

        QVERIFY(QFile::remove(palette));
        TForm1 third;
        hamconv::startWindow(third, {});
        QVERIFY(third.paletteFile().isEmpty());
        const auto* note = third.findChild<QLabel*>(QStringLiteral("note"));
        QVERIFY(!note->isHidden());
        QVERIFY2(note->text().contains(palette), qPrintable(note->text()));
        QCOMPARE(note->height(), note->heightForWidth(note->width()));  // wrapped whole
        QCOMPARE(third.tone().brightness, 0.25);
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
    // The window's keys reach it once it is the active window. The offscreen
    // platform leaves a context menu that has closed the active window, where a
    // window system gives the activation back.
    void activate() {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        if (QApplication::activeWindow() != form_.get()) {
            QApplication::setActiveWindow(form_.get());
        }
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> settings_;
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

// How many device pixels of the view show none of the frame pixels at or next to
// the one under their centre: the fitted frame drawn in sharp blocks has none.
// -1 where a frame pixel covers less than a device pixel, so that the frame is averaged.
static int deviceBlocksMismatched(const hamconv::PictureView& view) {
    const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.devicePixelRatio();
    const QRectF area = view.pictureArea();
    const QImage& frame = view.picture();
    const QPointF scale(area.width() / frame.width(), area.height() / frame.height());
    if (std::min(scale.x(), scale.y()) * ratio < 1) {
        return -1;
    }
    int mismatched = 0;
    for (int y = int(std::ceil(area.top() * ratio)); y < int(area.bottom() * ratio) && y < shot.height(); ++y) {
        for (int x = int(std::ceil(area.left() * ratio)); x < int(area.right() * ratio) && x < shot.width(); ++x) {
            const int fx = int(((x + 0.5) / ratio - area.left()) / scale.x());
            const int fy = int(((y + 0.5) / ratio - area.top()) / scale.y());
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const QPoint near(fx + dx, fy + dy);
                    found = frame.rect().contains(near) && frame.pixel(near) == shot.pixel(x, y);
                }
            }
            mismatched += found ? 0 : 1;
        }
    }
    return mismatched;
}

// Shows the window on the screen the platform was given, converts a picture,
// opens the view's context menu and its figures, and prints where each is, in
// the screen's coordinates: "NAME x y width height" a line.
static int windowOnScreenChild(int argc, char** argv) {
    hamconv::Application application(argc, argv);
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    TForm1 form;
    form.setResultShownWhenDone(false);  // the blocks are counted on the picture
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        return EXIT_FAILURE;
    }
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    if (!hamconv::test::noiseImage(60, 90, 3).save(picture)) {
        return EXIT_FAILURE;
    }
    form.convert(picture);
    const auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("VertScrollBar"));
    QTextStream out(stdout);
    const auto print = [&out](const char* name, const QRect& r) {
        out << name << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    };
    const auto onScreen = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    print("screen", form.screen()->availableGeometry());
    print("frame", form.frameGeometry());
    print("window", form.geometry());
    print("view", onScreen(form.Image1));
    print("button", onScreen(form.BitBtn1));
    print("label", onScreen(form.Label1));
    // The view pixels the fitted frame covers, whole or in part.
    const QRectF fitted = form.Image1->pictureArea();
    const QRect covered(QPoint(int(std::floor(fitted.left())), int(std::floor(fitted.top()))),
                        QPoint(int(std::ceil(fitted.right())) - 1, int(std::ceil(fitted.bottom())) - 1));
    print("fitted", covered.translated(form.Image1->viewport()->mapToGlobal(QPoint(0, 0))));
    print("bars", QRect(0, 0,
                        int(scroll->verticalScrollBar()->isVisible()) + int(scroll->horizontalScrollBar()->isVisible()),
                        1));
    print("blocks", QRect(0, 0, deviceBlocksMismatched(*form.Image1), 1));

    // The menu opened as a right click opens it; the figures panel, shown as its entry does,
    // once the figures are measured, whole (or printed empty).
    if (!openViewMenu(form, form.Image1->rect().center())) {
        return EXIT_FAILURE;
    }
    print("menu", form.viewMenu()->geometry());
    form.viewMenu()->close();
    if (!measuredInTime(form)) {
        return EXIT_FAILURE;
    }
    const bool whole = figuresShowWhole(form);
    form.findChild<QAction*>(QStringLiteral("showFigures"))->trigger();
    print("figures", whole ? onScreen(form.figuresPanel()) : QRect());
    print("widened", onScreen(&form));
    return EXIT_SUCCESS;
}

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--error-box-cancel") == 0) {
        return errorBoxCancelChild(argc, argv);
    }
    if (argc > 1 && qstrcmp(argv[1], "--window-on-screen") == 0) {
        return windowOnScreenChild(argc, argv);
    }
    hamconv::Application application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
