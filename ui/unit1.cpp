#include "ui/unit1.h"

#include "ui/application.h"
#include "ui/error_map.h"
#include "ui/remembered_choices.h"
#include "ui/view_menu.h"
#include "ui_unit1.h"

#include "conversion/file_names.h"
#include "conversion/memory.h"
#include "conversion/encoding/file_format.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/encoding/ilbm_file.h"
#include "conversion/reading/picture.h"
#include "conversion/reading/picture_formats.h"
#include "conversion/encoding/palette_files.h"
#include "conversion/run/amiga_disk_writing.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/palette_options.h"
#include "conversion/run/shown_picture.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hamconv {
namespace {

// How often the row number is repainted during a run: about a screen refresh.
constexpr qint64 kProgressIntervalMs = 15;

// How long the window looks out for the frame a window manager puts round it: 2 s.
constexpr int kFrameWatchIntervalMs = 20;
constexpr int kFrameWatchTicks = 100;

// How far the work beside the event loop stands back from it.
constexpr int kWorkNiceness = 5;

// Runs work on a thread of its own while this thread goes on handling the
// window's events, and returns what it returns; a failure in it is thrown here.
// Should the event loop end first (the application quitting), stop is requested.
// The work, and the threads it starts, give way to the window's events when
// the processors are busy: on Linux each thread has a nice value of its own,
// which the threads it starts inherit.
template <typename Work>
auto whileHandlingEvents(const Work& work, std::stop_source& stop) {
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            result.emplace(withinMemory(work));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        const auto self = static_cast<id_t>(::gettid());
        (void)::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + kWorkNiceness);
        run();
    }));
    QEventLoop untilDone;
    QObject::connect(worker.get(), &QThread::finished, &untilDone, &QEventLoop::quit);
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        // No thread could be had (memory, or the limit on threads): the work is done here, the window waiting.
        run();
    } else {
        untilDone.exec();
        if (!worker->isFinished()) {
            stop.request_stop();
        }
        worker->wait();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

// The window as designed: the view at (8, 1), 448 x 1120, in a client area of
// 574 x 1150, the button and the label in a column to its right. The view
// takes whatever the client area has beyond the column and the margins.
constexpr QPoint kViewPlace(8, 1);
constexpr QSize kBesideView(126, 30);
constexpr QSize kSmallestView(64, 130);
constexpr QPoint kButtonFromView(16, 16);  // from the view's right edge, and from the top
constexpr QPoint kLabelFromView(32, 144);
constexpr QPoint kStoredPlace(333, 0);

// The size a frame is shown at 1:1, its pixels in their own shape.
QSize shownSizeOf(const ham::EncoderSettings& settings) {
    const ham::PixelAspect aspect = ham::pixelAspectOf(settings.format, settings.size);
    const int narrower = std::max(1, std::min(aspect.x, aspect.y));
    return {settings.size.width * aspect.x / narrower, settings.size.height * aspect.y / narrower};
}

// A finished run: the file's bytes, what they show, and the frame they came from, to be measured.
struct Outcome {
    std::vector<std::uint8_t> bytes;
    ham::Frame source;
    ham::Frame shown;
    ham::PixelAspect pixelAspect;
    std::optional<ConversionError> unsaved;  // why the file could not be written, the result kept all the same
};

// What the file's bytes show, as preview reads them from the file.
ShownFile shownByBytes(std::span<const std::uint8_t> bytes, ham::FileFormat format) {
    if (ham::isIlbm(format)) {
        ham::IlbmReading read = ham::readIlbm(bytes);
        if (read.picture) {
            return {std::move(read.picture->shown), read.picture->pixelAspect};
        }
    } else if (std::optional<ham::Frame> decoded = ham::decodeHamFile(bytes)) {
        return {std::move(*decoded), {}};
    }
    throw ConversionError(QStringLiteral("The file made cannot be read back"));
}

// Whether the format table reads files of this name as the files the tool writes.
bool isResultFile(const QString& path) {
    const PictureFormat* format = formatForExtension(QFileInfo(path).suffix().toStdString());
    return format && (format->name == "ham" || format->name == "iff");
}

// Beside the view: the button and the label in a column, a note below them,
// and the figures, when shown, in a column of their own further right, from
// the top, so that they fit the short window of a small screen.
constexpr QPoint kMeasuringFromView(16, 64);
constexpr QPoint kNoteFromView(16, 176);
constexpr int kPanelTop = 16;
constexpr int kColumnMargin = 8;

// How many results of a run of several pictures are kept to step through.
constexpr std::size_t kKeptBatchResults = 64;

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
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    connect(OpenDialog1, &QDialog::finished, this, &TForm1::hideFileNameCompletion);

    figuresPanel_ = new FiguresPanel(ui_->ClientArea);
    figuresPanel_->hide();
    note_ = new QLabel(ui_->ClientArea);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->hide();
    measuringLabel_ = new QLabel(QStringLiteral("Measuring\u2026"), ui_->ClientArea);
    measuringLabel_->setObjectName(QStringLiteral("measuring"));
    measuringLabel_->setToolTip(QStringLiteral("The figures of the result are being measured; Escape stops it"));
    measuringLabel_->hide();

    ui_->ClientArea->setMinimumSize(kSmallestView + kBesideView);
    ui_->ClientArea->installEventFilter(this);
    layOut();
    move(kStoredPlace);  // the form's stored place on the screen, its frame included
    showProgress(Label1->text());
    setAcceptDrops(true);
    loader_ = [](const QString& path, const FrameShape& shape) { return Picture::load(path, Fit::Stretch, {}, shape); };

    connect(BitBtn1, &QPushButton::clicked, this, [this] { Application::runHandler([this] { BitBtn1Click(); }); });
    makeViewMenu();
    connect(Image1, &PictureView::shownChanged, this, &TForm1::updateActions);
    connect(Image1, &PictureView::zoomChanged, this, &TForm1::updateActions);
    connect(Image1, &PictureView::zoomChanged, this,
            [](int zoom) { rememberWindowState(QStringLiteral("zoom"), zoom); });
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Image1, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        updateActions();
        viewMenu_->popup(Image1->viewport()->mapToGlobal(at));
    });
    updateActions();
    // Return and Enter press the button as Space does; a plain QWidget has no default button.
    BitBtn1->installEventFilter(this);
}

void TForm1::setPictureLoader(PictureLoader loader) {
    loader_ = std::move(loader);
}

// The window's own entries, in tables, around the menu's choices.
void TForm1::makeViewMenu() {
    menu_ = new ViewMenu(this);
    viewMenu_ = menu_->menu();
    // Work that opens a dialog or runs a conversion starts once the menu has gone.
    const auto later = [this](void (TForm1::*act)()) {
        return [this, act] {
            QTimer::singleShot(0, this, [this, act] { Application::runHandler([this, act] { (this->*act)(); }); });
        };
    };
    menu_->add(viewMenu_, {
        {"showResult", QStringLiteral("Show the result"), {Qt::Key_Backslash}, [this] { Image1->flip(); }, true,
         &flipAction_},
        {"showPreviousResult", QStringLiteral("Show the previous result"), {Qt::Key_P}, [this] { Image1->flipPrevious(); },
         true, &previousAction_},
        {"showErrorMap", QStringLiteral("Show the error map"), {Qt::Key_E}, [this] { Image1->flipErrorMap(); }, true,
         &errorMapAction_},
    });
    // The rest of what the view shows, kept in a submenu so that the menu fits a small screen:
    // the figures, the zoom, stepping through a run of pictures, and what a run ends on.
    QMenu* view = menu_->addSubmenu(QStringLiteral("zoomMenu"), QStringLiteral("View"));
    menu_->add(view, {
        {"sideBySide", QStringLiteral("Side by side"), {Qt::Key_Y},
         [this] { Image1->setSideBySide(!Image1->isSideBySide()); }, true, &sideBySideAction_},
        {"showFigures", QStringLiteral("Figures"), {Qt::Key_I}, [this] { showFiguresPanel(figuresAction_->isChecked()); },
         true, &figuresAction_},
    });
    view->addSeparator();
    // Ctrl with each too, and = beside +: on many keyboards + is the shifted =.
    menu_->add(view, {
        {"zoomFit", QStringLiteral("Fit to the window"), {Qt::Key_0, Qt::Key_F, QKeySequence(Qt::CTRL | Qt::Key_0)},
         [this] { Image1->setZoom(0); }, false, &zoomFitAction_},
        {"zoomActual", QStringLiteral("Actual pixels"), {Qt::Key_1, QKeySequence(Qt::CTRL | Qt::Key_1)},
         [this] { Image1->setZoom(1); }, false, &zoomActualAction_},
        {"zoomIn", QStringLiteral("Zoom in"),
         {Qt::Key_Plus, Qt::Key_Equal, QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         [this] { Image1->zoomIn(); }, false, &zoomInAction_},
        {"zoomOut", QStringLiteral("Zoom out"), {Qt::Key_Minus, QKeySequence::ZoomOut}, [this] { Image1->zoomOut(); },
         false, &zoomOutAction_},
    });
    view->addSeparator();
    menu_->add(view, {
        {"earlierBatchResult", QStringLiteral("Earlier picture"), {Qt::Key_PageUp},
         [this] { showBatchResult(batchShown_ - 1); }, false, &previousBatchResultAction_},
        {"laterBatchResult", QStringLiteral("Later picture"), {Qt::Key_PageDown},
         [this] { showBatchResult(batchShown_ + 1); }, false, &nextResultAction_},
    });
    view->addSeparator();
    menu_->add(view, {
        {"resultWhenDone", QStringLiteral("Show the result when done"), {},
         [this] { setResultShownWhenDone(resultWhenDoneAction_->isChecked()); }, true, &resultWhenDoneAction_},
    });
    // Keys of the window alone: moving about a zoomed view, and the menu itself.
    menu_->add(nullptr, {
        {"panLeft", QStringLiteral("Left"), {Qt::Key_Left}, [this] { Image1->panBy({-1, 0}); }},
        {"panRight", QStringLiteral("Right"), {Qt::Key_Right}, [this] { Image1->panBy({1, 0}); }},
        {"panUp", QStringLiteral("Up"), {Qt::Key_Up}, [this] { Image1->panBy({0, -1}); }},
        {"panDown", QStringLiteral("Down"), {Qt::Key_Down}, [this] { Image1->panBy({0, 1}); }},
        {"panHome", QStringLiteral("To the top left"), {Qt::Key_Home}, [this] { Image1->panToCorner(false); }},
        {"panEnd", QStringLiteral("To the bottom right"), {Qt::Key_End}, [this] { Image1->panToCorner(true); }},
        {"openViewMenu", QStringLiteral("Context menu"), {QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::Key_Menu},
         [this] { openViewMenuFromKeyboard(); }},
    });

    viewMenu_->addSeparator();
    menu_->addChoices();
    connect(menu_, &ViewMenu::toneOrPaletteChanged, this, &TForm1::convertAgainAtOnce);
    connect(menu_, &ViewMenu::paletteFileWanted, this, later(&TForm1::choosePaletteFile));
    connect(menu_, &ViewMenu::outputFolderWanted, this, later(&TForm1::chooseOutputFolder));

    viewMenu_->addSeparator();
    QMenu* files = menu_->addSubmenu(QStringLiteral("fileMenu"), QStringLiteral("File"));
    menu_->add(files, {
        {"openPictures", QStringLiteral("Open pictures\u2026"), {QKeySequence::Open}, later(&TForm1::BitBtn1Click)},
        {"saveResultAs", QStringLiteral("Save result as\u2026"), {QKeySequence::Save},
         later(&TForm1::chooseAndSaveResult), false, &saveAsAction_},
        {"saveAmigaDisk", QStringLiteral("Save as Amiga disk\u2026"), {}, later(&TForm1::chooseAndSaveAmigaDisk), false,
         &amigaDiskAction_},
        {"compareWithPicture", QStringLiteral("Compare with picture\u2026"), {}, later(&TForm1::chooseComparedPicture),
         false, &compareAction_},
    });
    menu_->addOutputChoices(files);
    menu_->add(viewMenu_, {
        {"convertAgain", QStringLiteral("Convert again"), {QKeySequence(Qt::CTRL | Qt::Key_R)},
         later(&TForm1::convertAgain), false, &convertAgainAction_},
        {"stop", QStringLiteral("Stop"), {Qt::Key_Escape}, [this] { stop(); }, false, &stopAction_},
    });
    resultWhenDoneAction_->setChecked(true);
}

// Once the menu has gone, as the dialog of the button.
void TForm1::choosePaletteFile() {
    QStringList patterns;
    for (const QString& extension : QString::fromStdString(ham::paletteFileExtensions()).split(QLatin1Char(' '))) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Use palette from file"),
        lastPicture_.isEmpty() ? QString() : QFileInfo(lastPicture_).absolutePath(),
        QStringLiteral("Palettes (%1);;All files (*)").arg(patterns.join(QLatin1Char(' '))), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty()) {
        usePalette(chosen);
    }
}

void TForm1::usePalette(const QString& paletteFile) {
    if (!paletteFile.isEmpty()) {
        ham::EncoderSettings tried = menu_->settings();
        usePaletteFile(tried, paletteFile, false);  // refused now rather than at the next conversion
    }
    menu_->setPaletteFile(paletteFile);
}

void TForm1::setTone(const ham::ToneAdjustments& tone) {
    menu_->setTone(tone);
}

void TForm1::setEncoderSettings(const ham::EncoderSettings& settings) {
    menu_->setSettings(settings);
}

const ham::EncoderSettings& TForm1::encoderSettings() const {
    return menu_->settings();
}

void TForm1::setIlbmChoices(ham::FrameSize size, int lineChanges) {
    menu_->setIlbmChoices(size, lineChanges);
}

const ham::ToneAdjustments& TForm1::tone() const {
    return menu_->settings().tone;
}

const QString& TForm1::paletteFile() const {
    return menu_->paletteFile();
}

void TForm1::setOutputFolder(const QString& folder) {
    menu_->setOutputFolder(folder);
}

const QString& TForm1::outputFolder() const {
    return menu_->outputFolder();
}

// While a run is at work, the picture is converted again once it has ended
// (however many choices came meanwhile).
void TForm1::convertAgainAtOnce() {
    if (isBusy()) {
        againPending_ = true;
        return;
    }
    if (lastPicture_.isEmpty()) {
        return;
    }
    QTimer::singleShot(0, this, [this] { Application::runHandler([this] { convertAgain(); }); });
}

// The panel gives the figures of the result shown and of the one before it;
// the label's tooltip the line compare prints for the result.
void TForm1::showFigures() {
    figuresPanel_->setFigures(figures_, previousFigures_);
    Label1->setToolTip(figures_ && figures_->measures ? measuresText(*figures_->measures) : QString());
    measuringLabel_->setVisible(isMeasuring());
    layOut();
}

void TForm1::updateActions() {
    const bool result = Image1->hasResult();
    const PictureView::Shown shown = Image1->shown();
    flipAction_->setEnabled(result);
    flipAction_->setChecked(shown == PictureView::Shown::Result);
    previousAction_->setEnabled(Image1->hasPreviousResult());
    previousAction_->setChecked(shown == PictureView::Shown::PreviousResult);
    errorMapAction_->setEnabled(Image1->hasErrorMap());
    errorMapAction_->setChecked(shown == PictureView::Shown::ErrorMap);
    sideBySideAction_->setEnabled(result);
    sideBySideAction_->setChecked(Image1->isSideBySide());
    figuresAction_->setChecked(!figuresPanel_->isHidden());
    const bool picture = !Image1->picture().isNull();
    zoomInAction_->setEnabled(picture && Image1->zoom() < 8);
    zoomOutAction_->setEnabled(picture && Image1->zoom() > 0);
    zoomFitAction_->setEnabled(picture && Image1->zoom() != 0);
    zoomActualAction_->setEnabled(picture && Image1->zoom() != 1);
    convertAgainAction_->setEnabled(!isBusy() && !lastPicture_.isEmpty());
    saveAsAction_->setEnabled(!isBusy() && hasSavableResult());
    amigaDiskAction_->setEnabled(!isBusy() && hasAmigaDiskResults());
    compareAction_->setEnabled(!isBusy() && opened_.has_value());
    previousBatchResultAction_->setEnabled(!isBusy() && batchShown_ > 0);
    nextResultAction_->setEnabled(!isBusy() && batchShown_ >= 0 && batchShown_ + 1 < batchSize());
    stopAction_->setEnabled(loading_ || converting_ || isMeasuring());
}

void TForm1::openViewMenuFromKeyboard() {
    updateActions();
    viewMenu_->popup(Image1->viewport()->mapToGlobal(Image1->viewport()->rect().center()));
}

void TForm1::showFiguresPanel(bool shown) {
    if (shown == !figuresPanel_->isHidden()) {
        updateActions();
        return;
    }
    figuresPanel_->setVisible(shown);
    rememberWindowState(QStringLiteral("figures"), shown);
    // The window widens by the panel's column rather than the view narrowing, as far as the
    // screen allows, and narrows again by as much when the panel goes.
    if (isVisible() && screen()) {
        const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const int most = screen()->availableGeometry().width() - margins.left() - margins.right();
        const int before = width();
        resize(shown ? std::min(most, width() + besideView().width() - kBesideView.width()) : width() - widenedBy_,
               height());
        widenedBy_ = shown ? width() - before : 0;
        placeOnScreen();
    }
    layOut();
    updateActions();
}

void TForm1::setResultShownWhenDone(bool shown) {
    resultWhenDoneAction_->setChecked(shown);
    rememberWindowState(QStringLiteral("result-when-done"), shown);
}

bool TForm1::resultShownWhenDone() const {
    return resultWhenDoneAction_->isChecked();
}

void TForm1::showNote(const QString& note) {
    note_->setText(note);
    note_->setToolTip(note);
    note_->setVisible(!note.isEmpty());
    layOut();
}

// The column beside the view: the button and the label, and the figures panel when shown.
QSize TForm1::besideView() const {
    const int panel = figuresPanel_->isHidden() ? 0 : figuresPanel_->sizeHint().width() + kColumnMargin;
    return {kBesideView.width() + panel, kBesideView.height()};
}

// The view takes the client area less the column beside it and the margins;
// the button and the label stand beside the view where the form puts them.
void TForm1::layOut() {
    const QSize beside = besideView();
    const QSize view = (ui_->ClientArea->size() - beside).expandedTo(kSmallestView);
    Image1->setGeometry(QRect(kViewPlace, view));
    const int right = kViewPlace.x() + view.width();
    BitBtn1->move(right + kButtonFromView.x(), kButtonFromView.y());
    Label1->move(right + kLabelFromView.x(), kLabelFromView.y());
    measuringLabel_->adjustSize();
    measuringLabel_->move(right + kMeasuringFromView.x(), kMeasuringFromView.y());
    // The panel is given the height its wrapped texts need, so that nothing of it is cut.
    if (!figuresPanel_->isHidden()) {
        const int width = figuresPanel_->sizeHint().width();
        figuresPanel_->setGeometry(right + kBesideView.width(), kPanelTop, width, figuresPanel_->neededHeight(width));
    }
    const int noteWidth = kBesideView.width() - kNoteFromView.x() - kColumnMargin;
    note_->setGeometry(right + kNoteFromView.x(), kNoteFromView.y(), noteWidth, note_->heightForWidth(noteWidth));
}

// A window manager puts its frame round the window only once the window is
// shown, and Qt learns of it with no event of its own: the window is fitted
// again as soon as the frame is known, so that the title bar is on the screen too.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (fittedWithMargins_) {
        return;
    }
    fitToScreen();
    auto* watch = new QTimer(this);
    watch->setInterval(kFrameWatchIntervalMs);
    // The watch goes on after the frame is known: a window manager may place the
    // window after it has framed it, and a scaled screen's frame can arrive in steps.
    connect(watch, &QTimer::timeout, this, [this, watch, ticks = 0]() mutable {
        const QScreen* screen = this->screen();
        // A size kept from an earlier run may be applied after it was fitted, on a smaller screen.
        const bool offScreen = screen && (geometryRestored_ ? !screen->availableGeometry().contains(frameGeometry())
                                                            : frameGeometry().top() < screen->availableGeometry().top());
        if ((windowHandle() && windowHandle()->frameMargins() != *fittedWithMargins_) || offScreen) {
            fitToScreen();
        }
        if (++ticks == kFrameWatchTicks) {
            watch->deleteLater();  // no window manager, or one that draws no frame
        }
    });
    watch->start();
}

// Keeps the whole window, its frame included, on its screen: as designed where
// it fits, at its stored place or moved in only as far as needed. Where the
// screen is smaller, the view shrinks in proportion to the frame it will show,
// so that the whole frame fits at its fitted zoom.
void TForm1::fitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    fittedWithMargins_ = margins;
    const QRect room = screen->availableGeometry();
    const QSize borders(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize most = room.size() - borders;
    const QSize view = menu_->settings().format == ham::FileFormat::Ham
                           ? QSize(ham::kFrameWidth, ham::kFrameHeight)
                           : shownSizeOf(menu_->settings());
    const QSize beside = besideView();
    const double scale = std::min({1.0, double(most.width() - beside.width()) / view.width(),
                                   double(most.height() - beside.height()) / view.height()});
    const QSize scaled(int(std::lround(view.width() * scale)), int(std::lround(view.height() * scale)));
    // A size kept from an earlier run stays, as far as the screen holds it.
    const QSize client = geometryRestored_ ? size().boundedTo(most).expandedTo(minimumSizeHint())
                                           : (scaled.expandedTo(kSmallestView) + beside).boundedTo(most);
    if (client != size()) {
        resize(client);
    }
    placeOnScreen();
}

// Moves the window, its frame included, onto its screen only as far as needed.
void TForm1::placeOnScreen() {
    const QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect room = screen->availableGeometry();
    const QSize outer = size() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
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
    if (watched == ui_->ClientArea && event->type() == QEvent::Resize) {
        layOut();
    }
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

// A measure under way cannot be broken off: the window waits for it, as it is soon over.
TForm1::~TForm1() {
    if (measurer_) {
        measurer_->disconnect(this);
        measurer_->wait();
    }
}

void TForm1::BitBtn1Click() {
    if (isBusy() || OpenDialog1->exec() != QDialog::Accepted) {
        return;
    }
    QStringList paths;
    for (const QString& chosen : OpenDialog1->selectedFiles()) {
        paths.append(pathOfShownName(chosen));
    }
    if (paths.isEmpty()) {
        return;
    }
    rememberFolder(QFileInfo(paths.constFirst()).absolutePath());
    open(paths);
}

void TForm1::open(const QString& picturePath) {
    open(QStringList{picturePath});
}

void TForm1::open(const QStringList& paths) {
    if (isBusy() || paths.isEmpty()) {
        return;
    }
    if (paths.size() == 1 && isResultFile(paths.constFirst())) {
        try {
            openResult(paths.constFirst());
            return;
        } catch (const PictureError&) {
            // Not a picture a HAM display shows (an RGB8 or DEEP picture, say): it is converted as any other.
        }
    }
    convertAll(paths);
}

void TForm1::convert(const QString& picturePath) {
    batch_.clear();
    batchShown_ = -1;
    convertPicture(picturePath, false);
}

void TForm1::convertAll(const QStringList& picturePaths) {
    if (picturePaths.size() == 1) {
        convert(picturePaths.constFirst());
        return;
    }
    batch_.clear();
    batchShown_ = -1;
    batchStopped_ = false;
    QStringList failures;
    const auto done = qScopeGuard([this] { batchPosition_.reset(); });
    for (int i = 0; i < picturePaths.size() && !batchStopped_ && !closeRequested_; ++i) {
        batchPosition_ = {i + 1, int(picturePaths.size())};
        try {
            convertPicture(picturePaths[i], false);
        } catch (const PictureError& e) {
            failures.append(e.report());
        }
    }
    batchPosition_.reset();
    if (closeRequested_) {
        return;
    }
    // The result left shown is measured once the others no longer compete with it for the processors.
    if (unmeasured_) {
        measureInBackground(std::move(*unmeasured_));
        unmeasured_.reset();
    }
    if (!failures.isEmpty()) {
        Application::showError(
            QStringLiteral("%1 of %2 pictures could not be converted").arg(failures.size()).arg(picturePaths.size()),
            failures.join(QLatin1Char('\n')));
    }
}

void TForm1::showBatchResult(int index) {
    if (isBusy() || index < 0 || index >= batchSize()) {
        return;
    }
    const KeptResult& kept = batch_[std::size_t(index)];
    Image1->setPicture(kept.picture, kept.aspect);
    Image1->setResult(kept.shown, kept.description, kept.aspect);
    Image1->showResult(true);
    figures_ = kept.figures;
    previousFigures_.reset();
    resultBytes_ = kept.bytes;
    resultSavedAt_ = kept.savedAt;
    resultFormat_ = kept.format;
    shownSerial_ = kept.serial;
    batchShown_ = index;
    showFigures();
    updateActions();
}

void TForm1::convertAgain() {
    if (!isBusy() && !lastPicture_.isEmpty()) {
        batch_.clear();
        batchShown_ = -1;
        convertPicture(lastPicture_, true);
    }
}

// A failure names the picture, as the command line's report does.
void TForm1::convertPicture(const QString& picturePath, bool again) {
    ham::EncoderSettings settings = menu_->settings();
    try {
        if (!menu_->paletteFile().isEmpty()) {
            usePaletteFile(settings, menu_->paletteFile(), false);  // read afresh: the format may have changed since
        }
        convertPictureAs(picturePath, again, settings);
    } catch (const PictureError&) {
        throw;
    } catch (const ConversionError& e) {
        throw PictureError(picturePath, e);
    } catch (const std::exception& e) {
        throw PictureError(picturePath, ConversionError(QString::fromLocal8Bit(e.what())));
    }
}

QString TForm1::outputPathOf(const QString& picturePath, ham::FileFormat format) const {
    const QString& folder = menu_->outputFolder();
    return outputPathFor(folder.isEmpty() ? picturePath : QDir(folder).filePath(QFileInfo(picturePath).fileName()),
                         format);
}

void TForm1::convertPictureAs(const QString& picturePath, bool again, const ham::EncoderSettings& settings) {
    closeRequested_ = false;
    stop_ = std::stop_source();
    stopMeasuring();
    BitBtn1->setEnabled(false);
    loading_ = true;
    updateActions();
    QElapsedTimer took;
    took.start();
    const auto done = qScopeGuard([this] {
        loading_ = false;
        converting_ = false;
        freeButton();
        updateActions();
        if (std::exchange(againPending_, false) && !closeRequested_) {
            convertAgainAtOnce();
        }
    });
    const FrameShape shape = frameShapeFor(settings);
    std::optional<Picture> picture;
    try {
        picture.emplace(loadPicture(picturePath, shape));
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

    if (again) {
        // The results stay to be compared, and stay shown should this run be stopped.
        Image1->replacePicture(picture->viewImage(), shape.pixelAspect);
    } else {
        Image1->setPicture(picture->viewImage(), shape.pixelAspect);
        figures_.reset();
        previousFigures_.reset();
        resultBytes_.clear();
        opened_.reset();
        showFigures();
    }
    lastPicture_ = picturePath;
    converting_ = true;
    updateActions();
    QCoreApplication::processEvents();  // show the picture before the long work

    // The encoding runs beside the event loop, so that the window answers at
    // once whatever the encoder; the label follows the rows at the screen's
    // pace, since repainting it for every row would cost more than encoding the row.
    QElapsedTimer sinceShown;
    sinceShown.start();
    const int lastRow = settings.size.height - 1;
    const auto beforeRow = [this, &sinceShown, lastRow](int row) {
        if (row == 0 || row == lastRow || sinceShown.elapsed() >= kProgressIntervalMs) {
            sinceShown.restart();
            QMetaObject::invokeMethod(this, [this, row] { showProgress(QString::number(row)); }, Qt::QueuedConnection);
        }
        return true;
    };
    const QString outputPath = outputPathOf(picturePath, settings.format);
    std::optional<Outcome> outcome = whileHandlingEvents(
        [&]() -> std::optional<Outcome> {
            ham::Frame frame = picture->frame();
            std::optional<std::vector<std::uint8_t>> bytes;
            if (stop_.stop_requested() || !(bytes = ham::encodeFile(frame, settings, beforeRow, stop_.get_token()))) {
                return std::nullopt;
            }
            ShownFile shown = shownByBytes(*bytes, settings.format);
            Outcome outcome{std::move(*bytes), std::move(frame), std::move(shown.frame), shown.pixelAspect, {}};
            // A file that cannot be written leaves the result shown, to be saved elsewhere.
            try {
                saveFile(outcome.bytes, outputPath, picturePath);
            } catch (const ConversionError& e) {
                outcome.unsaved = e;
            }
            return outcome;
        },
        stop_);
    if (!outcome) {
        if (!closeRequested_) {
            showProgress(QStringLiteral("Stopped"));
        }
        return;
    }
    // The button is free as soon as the file is written; the figures are measured beside.
    converting_ = false;
    freeButton();
    QString description = resultDescription(settings, menu_->paletteFile());
    if (batchPosition_) {
        description = QStringLiteral("%1 of %2, ").arg(batchPosition_->first).arg(batchPosition_->second) + description;
    }
    const bool saved = !outcome->unsaved;
    previousFigures_ = std::exchange(
        figures_, ResultFigures{description, std::nullopt, false, true, took.elapsed() / 1000.0,
                                saved ? std::optional<qint64>(qint64(outcome->bytes.size())) : std::nullopt});
    Image1->setResult(imageOf(outcome->shown), description, outcome->pixelAspect);
    if (again || resultShownWhenDone()) {
        Image1->showResult(true);
    }
    resultBytes_ = std::move(outcome->bytes);
    resultSavedAt_ = saved ? outputPath : QString();
    resultFormat_ = settings.format;
    shownSerial_ = ++resultSerial_;
    MeasureJob job{std::move(outcome->source), std::move(outcome->shown), shownSerial_};
    if (batchPosition_) {
        keepResult(outcome->pixelAspect);
        unmeasured_ = std::move(job);
    } else {
        measureInBackground(std::move(job));
    }
    showFigures();
    updateActions();
    if (!saved) {
        throw PictureError(picturePath, *outcome->unsaved,
                           QStringLiteral("The result is shown all the same: \"Save result as\u2026\" (Ctrl+S) "
                                          "writes its file where you choose."));
    }
}

// A run of several pictures keeps each result to be stepped back to, the latest ones when there are many.
void TForm1::keepResult(ham::PixelAspect aspect) {
    if (batch_.size() == kKeptBatchResults) {
        batch_.erase(batch_.begin());
    }
    batch_.push_back({Image1->picture(), Image1->result(), aspect, figures_->description, *figures_, resultBytes_,
                      resultSavedAt_, resultFormat_, shownSerial_});
    batchShown_ = int(batch_.size()) - 1;
}

// One measure at a time: a result that comes while one is measured waits for it, in place of any waiting before.
void TForm1::measureInBackground(MeasureJob job) {
    wantedMeasure_ = job.serial;
    for (KeptResult& kept : batch_) {
        kept.figures.measuring = kept.serial == job.serial;
    }
    if (figures_ && shownSerial_ == job.serial) {
        figures_->measuring = true;
    }
    showFigures();
    updateActions();
    if (measurer_) {
        nextMeasure_ = std::move(job);
        return;
    }
    struct Measured {
        std::optional<ham::PictureMeasures> measures;
        std::vector<float> distances;
        QImage errorMap;
    };
    auto result = std::make_shared<Measured>();
    const int serial = job.serial;
    measurer_.reset(QThread::create([job = std::move(job), result] {
        const auto self = static_cast<id_t>(::gettid());
        (void)::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + kWorkNiceness);
        try {
            result->measures = measuresWithinMemory(job.source, job.shown, &result->distances);
            result->errorMap = errorMapImage(result->distances, job.source);
        } catch (const std::exception&) {
            // Not enough memory for the perceptual measures: the panel says the result is not measured.
            result->measures.reset();
        }
    }));
    const auto finish = [this, serial, result] {
        measurer_->wait();
        measurer_.reset();
        measured(serial, std::move(result->measures), std::move(result->distances), result->errorMap);
        if (nextMeasure_) {
            MeasureJob next = std::move(*nextMeasure_);
            nextMeasure_.reset();
            measureInBackground(std::move(next));
        }
    };
    connect(measurer_.get(), &QThread::finished, this, finish, Qt::QueuedConnection);
    measurer_->start();
    if (!measurer_->isRunning() && !measurer_->isFinished()) {
        measurer_->disconnect(this);
        measurer_.reset();
        measured(serial, std::nullopt, {}, {});  // no thread could be had
    }
}

void TForm1::measured(int serial, std::optional<ham::PictureMeasures> measures, std::vector<float> distances,
                      const QImage& errorMap) {
    if (serial != wantedMeasure_) {
        return;  // stopped, or a later result came
    }
    wantedMeasure_ = -1;
    for (KeptResult& kept : batch_) {
        if (kept.serial == serial) {
            kept.figures.measures = measures;
            kept.figures.measuring = false;
        }
    }
    if (figures_ && shownSerial_ == serial) {
        figures_->measures = measures;
        figures_->measuring = false;
        if (measures) {
            Image1->setErrorMap(errorMap, std::move(distances));
        }
    }
    showFigures();
    updateActions();
}

void TForm1::stopMeasuring() {
    nextMeasure_.reset();
    unmeasured_.reset();
    wantedMeasure_ = -1;
    for (KeptResult& kept : batch_) {
        kept.figures.measuring = false;
    }
    if (figures_) {
        figures_->measuring = false;
    }
    showFigures();
    updateActions();
}

std::optional<ham::PictureMeasures> TForm1::measures() const {
    return figures_ ? figures_->measures : std::nullopt;
}

std::optional<ham::PictureMeasures> TForm1::previousMeasures() const {
    return previousFigures_ ? previousFigures_->measures : std::nullopt;
}

void TForm1::openResult(const QString& path) {
    if (isBusy()) {
        return;
    }
    stopMeasuring();
    closeRequested_ = false;
    stop_ = std::stop_source();
    BitBtn1->setEnabled(false);
    loading_ = true;
    updateActions();
    const auto done = qScopeGuard([this] {
        loading_ = false;
        freeButton();
        updateActions();
    });
    std::optional<ShownFile> shown;
    try {
        shown.emplace(whileHandlingEvents([&path] { return readShownFile(path); }, stop_));
    } catch (const ConversionError& e) {
        if (closeRequested_) {
            close();
            return;
        }
        throw PictureError(path, e);
    }
    if (closeRequested_) {
        close();
        return;
    }
    const QImage image = imageOf(shown->frame);
    openedName_ = shownText(QFileInfo(path).fileName());
    Image1->setPicture(image, shown->pixelAspect);
    Image1->setResult(image, openedName_, shown->pixelAspect);
    Image1->showResult(true);
    figures_ = ResultFigures{openedName_, std::nullopt, false, false, std::nullopt, QFileInfo(path).size()};
    previousFigures_.reset();
    opened_ = std::move(shown);
    lastPicture_.clear();
    resultBytes_.clear();
    batch_.clear();
    batchShown_ = -1;
    shownSerial_ = ++resultSerial_;
    showFigures();
}

void TForm1::compareWith(const QString& picturePath) {
    if (isBusy() || !opened_) {
        return;
    }
    const FrameShape shape{opened_->frame.size(), opened_->pixelAspect};
    stopMeasuring();
    loading_ = true;
    BitBtn1->setEnabled(false);
    updateActions();
    const auto done = qScopeGuard([this] {
        loading_ = false;
        freeButton();
        updateActions();
    });
    std::optional<Picture> picture;
    try {
        picture.emplace(loadPicture(picturePath, shape));
    } catch (const ConversionError& e) {
        throw PictureError(picturePath, e);
    }
    Image1->replacePicture(picture->viewImage(), shape.pixelAspect);
    figures_->description = openedName_ + QStringLiteral(" against ") + shownText(QFileInfo(picturePath).fileName());
    figures_->measured = true;
    measureInBackground({picture->frame(), opened_->frame, shownSerial_});
}

void TForm1::saveResultAs(const QString& path) {
    if (resultBytes_.empty()) {
        return;
    }
    saveFile(resultBytes_, path, lastPicture_);
    resultSavedAt_ = path;
    rememberSaveFolder(QFileInfo(path).absolutePath());
}

// Offered under the name the conversion gives the file, in the folder last saved to.
void TForm1::chooseAndSaveResult() {
    if (isBusy() || resultBytes_.empty()) {
        return;
    }
    const bool ilbm = ham::isIlbm(resultFormat_);
    QFileDialog dialog(this, QStringLiteral("Save result as"));
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(ilbm ? QStringLiteral("IFF ILBM pictures (*.iff)") : QStringLiteral("HAM files (*.ham)"));
    dialog.setDefaultSuffix(ilbm ? QStringLiteral("iff") : QStringLiteral("ham"));
    const QString offered = outputPathFor(lastPicture_.isEmpty() ? QStringLiteral("result") : lastPicture_, resultFormat_);
    const std::optional<QString> folder = rememberedSaveFolder();
    dialog.setDirectory(folder ? *folder : QFileInfo(offered).absolutePath());
    dialog.selectFile(QFileInfo(offered).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        saveResultAs(pathOfShownName(dialog.selectedFiles().constFirst()));
    }
}

bool TForm1::hasAmigaDiskResults() const {
    return std::ranges::any_of(batch_, [](const KeptResult& kept) { return ham::isIlbm(kept.format); }) ||
           (!resultBytes_.empty() && ham::isIlbm(resultFormat_));
}

int TForm1::saveAmigaDisk(const QString& path, int seconds) {
    std::vector<DiskPicture> pictures;
    QStringList inputs;
    const auto add = [&](const std::vector<std::uint8_t>& bytes, const QString& savedAt, ham::FileFormat format) {
        if (ham::isIlbm(format) && !bytes.empty()) {
            pictures.push_back({savedAt.isEmpty() ? QStringLiteral("the result") : savedAt, bytes});
            if (!savedAt.isEmpty()) {
                inputs.append(savedAt);
            }
        }
    };
    if (batch_.size() > 1) {
        for (const KeptResult& kept : batch_) {
            add(kept.bytes, kept.savedAt, kept.format);
        }
    } else {
        add(resultBytes_, resultSavedAt_, resultFormat_);
    }
    if (pictures.empty()) {
        throw ConversionError(QStringLiteral("No HAM6 or HAM8 picture to put on an Amiga disk: convert to an ILBM first"));
    }
    if (!lastPicture_.isEmpty()) {
        inputs.append(lastPicture_);
    }
    const int written = writeAmigaDisk(pictures, path, seconds, inputs);
    rememberSaveFolder(QFileInfo(path).absolutePath());
    return written;
}

// Offered under the picture's name with .adf, in the folder last saved to.
void TForm1::chooseAndSaveAmigaDisk() {
    if (isBusy() || !hasAmigaDiskResults()) {
        return;
    }
    const QString offered = (lastPicture_.isEmpty() ? QStringLiteral("pictures") : lastPicture_) + QStringLiteral(".adf");
    const std::optional<QString> folder = rememberedSaveFolder();
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save as Amiga disk"),
        QDir(folder ? *folder : QFileInfo(offered).absolutePath()).filePath(QFileInfo(offered).fileName()),
        QStringLiteral("Amiga disk images (*.adf)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) {
        return;
    }
    const QString path =
        chosen.endsWith(QStringLiteral(".adf"), Qt::CaseInsensitive) ? chosen : chosen + QStringLiteral(".adf");
    QMessageBox::information(this, Application::errorTitle(), amigaDiskWrittenText(path, saveAmigaDisk(path)));
}

void TForm1::chooseOutputFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Where converted files go"),
        menu_->outputFolder().isEmpty() ? QFileInfo(lastPicture_).absolutePath() : menu_->outputFolder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty()) {
        setOutputFolder(chosen);
    }
}

void TForm1::chooseComparedPicture() {
    if (isBusy() || !opened_) {
        return;
    }
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Compare with picture"), QString(), QString(),
                                                        nullptr, QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty()) {
        compareWith(pathOfShownName(chosen));
    }
}

// A button that was greyed gave up the focus: it takes it back, so that Enter and Space press it again.
void TForm1::freeButton() {
    BitBtn1->setEnabled(true);
    if (!focusWidget()) {
        BitBtn1->setFocus();
    }
}

void TForm1::stop() {
    if (batchPosition_) {
        batchStopped_ = true;
    }
    if (loading_ || converting_) {
        stop_.request_stop();
    }
    stopMeasuring();
}

// Decoding a large picture takes a while and cannot be stopped part way; it
// goes on beside the window's events.
Picture TForm1::loadPicture(const QString& picturePath, const FrameShape& shape) {
    return whileHandlingEvents([load = loader_, &picturePath, &shape] { return load(picturePath, shape); }, stop_);
}

// The label grows to its text from where it stands, so no digit is cut off.
void TForm1::showProgress(const QString& text) {
    Label1->setText(text);
    Label1->adjustSize();
    emit progressShown(text);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (loading_) {
        // A load cannot be stopped; the window closes when it ends, and nothing is converted.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    // A run in progress stops, and so do the pictures after it; a dropped picture
    // not yet started is not converted; the window closes at once.
    rememberWindowState(QStringLiteral("geometry"), saveGeometry());
    batchStopped_ = true;
    closeRequested_ = converting_;
    if (converting_) {
        stop_.request_stop();
    }
    dropPending_ = false;
    QWidget::closeEvent(event);
}

// Local files, and only while nothing runs; folders, links or text among them
// refuse the drop, and so the drag shows that it cannot be dropped here.
QStringList TForm1::droppedPaths(const QDropEvent& event) const {
    if (isBusy() || !(event.possibleActions() & Qt::CopyAction) || !event.mimeData()) {
        return {};
    }
    QStringList paths;
    for (const QUrl& url : event.mimeData()->urls()) {
        const QString path = url.isLocalFile() ? pathFromUrl(url) : QString();
        struct stat status {};
        if (path.isEmpty() || (::stat(nativePath(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))) {
            return {};
        }
        paths.append(path);
    }
    return paths;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

// Accepted as a copy: a move would tell the file manager that it may delete the picture.
void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedPaths(*event).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The conversion starts once the drop is over, so that the file manager is not
// kept waiting for the whole run.
void TForm1::dropEvent(QDropEvent* event) {
    const QStringList paths = droppedPaths(*event);
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    dropPending_ = true;
    QTimer::singleShot(0, this, [this, paths] {
        if (!dropPending_) {
            return;  // the window was closed first
        }
        dropPending_ = false;
        Application::runHandler([this, &paths] { open(paths); });
    });
}

}  // namespace hamconv
