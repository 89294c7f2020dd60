// The window driven as a user would: the dialog is found when it opens and a
// file is typed into it, the button is clicked, the label is read.

#include "conversion/conversion_run.h"
#include "conversion/picture.h"
#include "tests/fixtures.h"
#include "ui/application.h"
#include "ui/unit1.h"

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

QByteArray cliOutputFor(const QString& picture) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(picture).fileName());
    QFile::copy(picture, copy);
    return hamconv::test::runCli({QStringLiteral("convert"), copy}).exitCode == 0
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
        QStringList shown;  // the label's texts while the run goes on, each change once
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (form_->isConverting() && (shown.isEmpty() || shown.back() != form_->Label1->text())) {
                shown.append(form_->Label1->text());
            }
        });
        watch.start(1);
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
