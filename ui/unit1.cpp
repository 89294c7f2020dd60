#include "ui/unit1.h"

#include "ui/application.h"
#include "ui_unit1.h"

#include "conversion/file_names.h"
#include "conversion/run/conversion_run.h"
#include "conversion/reading/picture.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace hamconv {
namespace {

// How often the row number is repainted during a run: about a screen refresh.
constexpr qint64 kProgressIntervalMs = 15;

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    Image1 = ui_->Image1;
    BitBtn1 = ui_->BitBtn1;
    Label1 = ui_->Label1;

    // Qt's own dialog rather than the desktop's, so it behaves alike everywhere.
    OpenDialog1 = new QFileDialog(this, QStringLiteral("Open existing file"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    connect(OpenDialog1, &QDialog::finished, this, &TForm1::hideFileNameCompletion);

    move(333, 0);  // the form's stored place on the screen
    showProgress(Label1->text());
    setAcceptDrops(true);
    loader_ = [](const QString& path) { return Picture::load(path); };

    connect(BitBtn1, &QPushButton::clicked, this, [this] { Application::runHandler([this] { BitBtn1Click(); }); });
    // Return and Enter press the button as Space does; a plain QWidget has no default button.
    BitBtn1->installEventFilter(this);
}

void TForm1::setPictureLoader(PictureLoader loader) {
    loader_ = std::move(loader);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!fittedToScreen_) {
        fittedToScreen_ = true;
        fitToScreen();
    }
}

// Keeps the whole window on its screen: at its stored place where it fits there,
// otherwise moved in only as far as needed. On a screen smaller than the window,
// the window shrinks to the screen and its content scrolls, the window growing by
// each scroll bar it then shows so that nothing hides behind one.
void TForm1::fitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const QRect room = screen->availableGeometry();
    const QSize borders = frameGeometry().size() - size();
    const QSize most = room.size() - borders;
    const QSize content = size();
    const int barWidth = ui_->VertScrollBar->verticalScrollBar()->sizeHint().width();
    const int barHeight = ui_->VertScrollBar->horizontalScrollBar()->sizeHint().height();

    // Each scroll bar takes room from the other direction, so one may bring the other.
    bool vertical = content.height() > most.height();
    bool horizontal = content.width() + (vertical ? barWidth : 0) > most.width();
    vertical = vertical || content.height() + (horizontal ? barHeight : 0) > most.height();
    horizontal = horizontal || content.width() + (vertical ? barWidth : 0) > most.width();
    const QSize fitted(std::min(content.width() + (vertical ? barWidth : 0), most.width()),
                       std::min(content.height() + (horizontal ? barHeight : 0), most.height()));
    if (fitted != size()) {
        resize(fitted);
    }

    const QSize outer = fitted + borders;
    const QPoint stored = frameGeometry().topLeft();
    const QPoint place(std::max(room.left(), std::min(stored.x(), room.right() + 1 - outer.width())),
                       std::max(room.top(), std::min(stored.y(), room.bottom() + 1 - outer.height())));
    if (place != stored) {
        move(place);
    }
}

// The completion popup is a window of its own: left open, it would stay drawn
// over this window after the dialog has gone.
void TForm1::hideFileNameCompletion() {
    const auto* edit = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit && edit->completer() && edit->completer()->popup()) {
        edit->completer()->popup()->hide();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BitBtn1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat()) {  // a held key presses once, as Space does
                BitBtn1->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TForm1::~TForm1() = default;

void TForm1::BitBtn1Click() {
    if (isBusy() || OpenDialog1->exec() != QDialog::Accepted) {
        return;
    }
    open(pathOfShownName(OpenDialog1->selectedFiles().constFirst()));
}

void TForm1::open(const QString& picturePath) {
    if (!isBusy()) {
        convert(picturePath);
    }
}

void TForm1::convert(const QString& picturePath) {
    closeRequested_ = false;
    BitBtn1->setEnabled(false);
    const auto done = qScopeGuard([this] {
        loading_ = false;
        converting_ = false;
        BitBtn1->setEnabled(true);
    });
    loading_ = true;
    std::optional<Picture> picture;
    try {
        picture.emplace(loadPicture(picturePath));
    } catch (...) {
        if (!closeRequested_) {
            throw;
        }
        // The window was closed while the picture loaded: nothing left to report to.
    }
    loading_ = false;
    if (closeRequested_) {
        close();
        return;
    }

    Image1->setPicture(picture->viewImage());
    converting_ = true;
    QCoreApplication::processEvents();  // show the picture before the long work

    // The label follows the rows at the screen's pace: repainting it for every
    // row would cost more than encoding the row. Events are handled every row,
    // or with the quality encoders every band.
    QElapsedTimer sinceShown;
    sinceShown.start();
    const auto beforeRow = [this, &sinceShown](int row) {
        if (row == 0 || row == ham::kFrameHeight - 1 || sinceShown.elapsed() >= kProgressIntervalMs) {
            showProgress(QString::number(row));
            sinceShown.restart();
        }
        QCoreApplication::processEvents();
        return !closeRequested_;
    };
    // Returns false, leaving no file, when the window was closed part way.
    (void)writeHamFile(picture->frame(), hamPathFor(picturePath), beforeRow, encoderSettings_, picturePath);
}

// Decoding a large picture takes a while and cannot be stopped part way; it runs
// on a thread of its own while this thread goes on handling the window's events.
Picture TForm1::loadPicture(const QString& picturePath) {
    std::optional<Picture> loaded;
    std::exception_ptr failure;
    const std::unique_ptr<QThread> worker(QThread::create([load = loader_, &picturePath, &loaded, &failure] {
        try {
            loaded.emplace(load(picturePath));
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop untilLoaded;
    connect(worker.get(), &QThread::finished, &untilLoaded, &QEventLoop::quit);
    worker->start();
    untilLoaded.exec();
    worker->wait();  // the loop also ends early when the application quits
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*loaded);
}

// The label grows to its text from where it stands, so no digit is cut off.
void TForm1::showProgress(const QString& text) {
    Label1->setText(text);
    Label1->adjustSize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (loading_) {
        // A load cannot be stopped; the window closes when it ends, and nothing is converted.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    // A run in progress stops at its next row, and a dropped picture not yet
    // started is not converted; the window closes at once.
    closeRequested_ = converting_;
    dropPending_ = false;
    QWidget::closeEvent(event);
}

// One local file, and only while nothing runs; several files, folders, links or
// text are refused, and so the drag shows that it cannot be dropped here.
QString TForm1::droppedPicturePath(const QDropEvent& event) const {
    if (isBusy() || !(event.possibleActions() & Qt::CopyAction) || !event.mimeData()) {
        return {};
    }
    const QList<QUrl> urls = event.mimeData()->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) {
        return {};
    }
    const QString path = pathFromUrl(urls.constFirst());
    struct stat status {};
    if (path.isEmpty() || (::stat(nativePath(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))) {
        return {};
    }
    return path;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

// Accepted as a copy: a move would tell the file manager that it may delete the picture.
void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedPicturePath(*event).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The conversion starts once the drop is over, so that the file manager is not
// kept waiting for the whole run.
void TForm1::dropEvent(QDropEvent* event) {
    const QString path = droppedPicturePath(*event);
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    dropPending_ = true;
    QTimer::singleShot(0, this, [this, path] {
        if (!dropPending_) {
            return;  // the window was closed first
        }
        dropPending_ = false;
        Application::runHandler([this, &path] { convert(path); });
    });
}

}  // namespace hamconv
