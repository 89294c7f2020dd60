#include "ui/unit1.h"

#include "ui/application.h"
#include "ui/error_map.h"
#include "ui/remembered_choices.h"
#include "ui_unit1.h"

#include "conversion/file_names.h"
#include "conversion/memory.h"
#include "conversion/encoding/file_format.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/palette_files.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/palette_options.h"
#include "conversion/run/shown_picture.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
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

// The diffusion levels the context menu offers, by name.
struct DiffusionLevel {
    const char* name;
    const char* menuText;
    double level;
};
constexpr std::array<DiffusionLevel, 4> kDiffusionLevels{{{"none", "No diffusion", 0.0},
                                                          {"half", "Half diffusion", 0.5},
                                                          {"0.85", "Diffusion 0.85", ham::kQualityDiffusion},
                                                          {"full", "Full diffusion", 1.0}}};

// The ILBM sizes the context menu offers: the Amiga's NTSC and PAL screens, in
// low and high resolution, without and with interlace.
constexpr std::array<ham::FrameSize, 8> kOfferedSizes{
    {{320, 200}, {320, 256}, {320, 400}, {320, 512}, {640, 200}, {640, 256}, {640, 400}, {640, 512}}};

// The window as designed: the view at (8, 1), 448 x 1120, in a client area of
// 574 x 1150, the button and the label in a column to its right. The view
// takes whatever the client area has beyond the column and the margins.
constexpr QPoint kViewPlace(8, 1);
constexpr QSize kBesideView(126, 30);
constexpr QSize kSmallestView(64, 130);
constexpr QPoint kButtonFromView(16, 16);  // from the view's right edge, and from the top
constexpr QPoint kLabelFromView(32, 144);
constexpr QPoint kStoredPlace(333, 0);

QString encoderName(ham::Encoder encoder) {
    for (const auto& [name, known] : ham::kEncoderNames) {
        if (known == encoder) {
            return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        }
    }
    return {};
}

// HAM, HAM8, HAM6.
QString formatName(ham::FileFormat format) {
    const std::string_view name = ham::kindOf(format).name;
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toUpper();
}

QString formatMenuText(ham::FileFormat format) {
    return formatName(format) + (ham::isIlbm(format) ? QStringLiteral(" picture (IFF ILBM)") : QStringLiteral(" file"));
}

QString sizeText(ham::FrameSize size) {
    return QStringLiteral("%1 × %2").arg(size.width).arg(size.height);
}

QString diffusionName(double level) {
    for (const DiffusionLevel& known : kDiffusionLevels) {
        if (known.level == level) {
            return QString::fromLatin1(known.name);
        }
    }
    return QString::number(level);
}

QString capitalised(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

// Names the format, size, encoder, diffusion and palette changes a result was
// made with, so that two can be told apart.
// The tone adjustments that do something, as "brightness 0.25, contrast 1.1"; empty if none does.
QString toneText(const ham::ToneAdjustments& tone) {
    QStringList changed;
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        if (tone.*kind.value != ham::ToneAdjustments{}.*kind.value) {
            changed.append(QString::fromUtf8(kind.name) + QLatin1Char(' ') + QString::number(tone.*kind.value));
        }
    }
    return changed.join(QStringLiteral(", "));
}

QString resultDescription(const ham::EncoderSettings& settings, const QString& paletteFile) {
    QString description = QStringLiteral("%1 %2, %3, diffusion %4")
                              .arg(formatName(settings.format), sizeText(settings.size),
                                   encoderName(settings.encoder), QString::number(settings.dither));
    if (settings.lineChanges > 0) {
        description += QStringLiteral(", sliced: %1 palette changes a line").arg(settings.lineChanges);
    }
    if (!paletteFile.isEmpty()) {
        description += (settings.palette.choices.empty()
                            ? QStringLiteral(", palette from ")
                            : QStringLiteral(", palette chosen from the %1 colours of ").arg(settings.palette.choices.size())) +
                       shownText(QFileInfo(paletteFile).fileName());
    }
    if (!settings.tone.neutral()) {
        description += QStringLiteral(", ") + toneText(settings.tone);
    }
    return description;
}

// The size a frame is shown at 1:1, its pixels in their own shape.
QSize shownSizeOf(const ham::EncoderSettings& settings) {
    const ham::PixelAspect aspect = ham::pixelAspectOf(settings.format, settings.size);
    const int narrower = std::max(1, std::min(aspect.x, aspect.y));
    return {settings.size.width * aspect.x / narrower, settings.size.height * aspect.y / narrower};
}

struct Outcome {
    QImage shown;
    ham::PixelAspect pixelAspect;
    ham::PictureMeasures measures;
    std::vector<float> distances;  // butteraugli's at each pixel, where it is measured
    QImage errorMap;
};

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

// Each entry is also an action of the window, so that its keys work wherever
// the focus is in it. What is chosen is grouped in submenus named after the
// choice, so that the menu fits a small screen.
void TForm1::makeViewMenu() {
    viewMenu_ = new QMenu(this);
    viewMenu_->setObjectName(QStringLiteral("viewMenu"));
    const auto entry = [this](QMenu* menu, const QString& text, const QString& name, const QList<QKeySequence>& keys,
                              const std::function<void()>& act) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, act);
        addAction(action);
        menu->addAction(action);
        return action;
    };
    const auto submenu = [this](const QString& name) {
        QMenu* menu = viewMenu_->addMenu(QString());
        menu->setObjectName(name);
        return menu;
    };
    flipAction_ = entry(viewMenu_, QStringLiteral("Show the result"), QStringLiteral("showResult"),
                        {Qt::Key_Backslash}, [this] { Image1->flip(); });
    flipAction_->setCheckable(true);
    previousAction_ = entry(viewMenu_, QStringLiteral("Show the previous result"), QStringLiteral("showPreviousResult"),
                            {Qt::Key_P}, [this] { Image1->flipPrevious(); });
    previousAction_->setCheckable(true);
    errorMapAction_ = entry(viewMenu_, QStringLiteral("Show the error map"), QStringLiteral("showErrorMap"),
                            {Qt::Key_E}, [this] { Image1->flipErrorMap(); });
    errorMapAction_->setCheckable(true);
    sideBySideAction_ = entry(viewMenu_, QStringLiteral("Side by side"), QStringLiteral("sideBySide"), {Qt::Key_Y},
                              [this] { Image1->setSideBySide(!Image1->isSideBySide()); });
    sideBySideAction_->setCheckable(true);

    QMenu* zoom = submenu(QStringLiteral("zoomMenu"));
    zoom->setTitle(QStringLiteral("Zoom"));
    zoomFitAction_ = entry(zoom, QStringLiteral("Fit to the window"), QStringLiteral("zoomFit"),
                           {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { Image1->setZoom(0); });
    zoomActualAction_ = entry(zoom, QStringLiteral("Actual pixels"), QStringLiteral("zoomActual"),
                              {QKeySequence(Qt::CTRL | Qt::Key_1)}, [this] { Image1->setZoom(1); });
    // Ctrl+= too: on many keyboards + is the shifted =.
    zoomInAction_ = entry(zoom, QStringLiteral("Zoom in"), QStringLiteral("zoomIn"),
                          {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { Image1->zoomIn(); });
    zoomOutAction_ = entry(zoom, QStringLiteral("Zoom out"), QStringLiteral("zoomOut"), {QKeySequence::ZoomOut},
                           [this] { Image1->zoomOut(); });

    viewMenu_->addSeparator();
    encoderMenu_ = submenu(QStringLiteral("encoderMenu"));
    encoderChoices_ = new QActionGroup(this);
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        addChoice(encoderMenu_, encoderChoices_, capitalised(encoderName(encoder)) + QStringLiteral(" encoder"),
                  [this, e = encoder] { encoderSettings_.encoder = e; })
            ->setData(static_cast<int>(encoder));
    }
    diffusionMenu_ = submenu(QStringLiteral("diffusionMenu"));
    diffusionChoices_ = new QActionGroup(this);
    for (const DiffusionLevel& known : kDiffusionLevels) {
        addChoice(diffusionMenu_, diffusionChoices_, QString::fromLatin1(known.menuText),
                  [this, level = known.level] { encoderSettings_.dither = level; })
            ->setData(known.level);
    }
    otherDiffusion_ = addChoice(diffusionMenu_, diffusionChoices_, QString(),
                                [this] { encoderSettings_.dither = otherDiffusion_->data().toDouble(); });
    formatMenu_ = submenu(QStringLiteral("formatMenu"));
    formatChoices_ = new QActionGroup(this);
    for (const ham::FormatKind& kind : ham::kFormats) {
        addChoice(formatMenu_, formatChoices_, formatMenuText(kind.format), [this, f = kind.format] {
            encoderSettings_.format = f;
            // A sliced picture has as many changes a line as its display can load.
            if (ilbmLineChanges_ > 0 && ham::isIlbm(f)) {
                ilbmLineChanges_ = ham::kindOf(f).lineChanges;
            }
            applyIlbmChoices();
            // The standard encoder writes HAM files only; ILBM pictures default to quality.
            if (ham::isIlbm(f) && encoderSettings_.encoder == ham::Encoder::Standard) {
                encoderSettings_.encoder = ham::Encoder::Quality;
            }
        })->setData(static_cast<int>(kind.format));
    }
    formatMenu_->addSeparator();
    slicedAction_ = formatMenu_->addAction(QStringLiteral("Sliced: palettes change between lines"));
    slicedAction_->setObjectName(QStringLiteral("sliced"));
    slicedAction_->setCheckable(true);
    connect(slicedAction_, &QAction::triggered, this, [this](bool sliced) {
        choose([this, sliced] {
            ilbmLineChanges_ = sliced ? ham::kindOf(encoderSettings_.format).lineChanges : 0;
            applyIlbmChoices();
        });
    });
    sizeMenu_ = submenu(QStringLiteral("sizeMenu"));
    sizeChoices_ = new QActionGroup(this);
    const auto chooseSize = [this](ham::FrameSize size) {
        ilbmSize_ = size;
        applyIlbmChoices();
    };
    for (const ham::FrameSize size : kOfferedSizes) {
        addChoice(sizeMenu_, sizeChoices_, sizeText(size), [chooseSize, size] { chooseSize(size); })
            ->setData(QSize(size.width, size.height));
    }
    otherSize_ = addChoice(sizeMenu_, sizeChoices_, QString(), [this, chooseSize] {
        const QSize size = otherSize_->data().toSize();
        chooseSize({size.width(), size.height()});
    });

    // The picture's tone and the palette: each change is converted at once.
    toneMenu_ = submenu(QStringLiteral("toneMenu"));
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        const QString title = QString::fromUtf8(kind.title);
        const QString name = QString::fromUtf8(kind.name);
        QAction* up = entry(toneMenu_, title + QStringLiteral(" up"), name + QStringLiteral("Up"), {},
                            [this, &kind] { stepTone(kind, 1); });
        QAction* down = entry(toneMenu_, title + QStringLiteral(" down"), name + QStringLiteral("Down"), {},
                              [this, &kind] { stepTone(kind, -1); });
        toneSteps_.emplace_back(up, down);
    }
    toneMenu_->addSeparator();
    toneResetAction_ = entry(toneMenu_, QStringLiteral("The picture's own tone"), QStringLiteral("toneReset"), {}, [this] {
        encoderSettings_.tone = {};
        showChoices();
        convertAgainAtOnce();
    });
    paletteMenu_ = submenu(QStringLiteral("paletteMenu"));
    entry(paletteMenu_, QStringLiteral("Use palette from file\u2026"), QStringLiteral("usePalette"), {}, [this] {
        // Once the menu has gone, as the dialog of the button.
        QTimer::singleShot(0, this, [this] {
            QStringList patterns;
            for (const QString& extension :
                 QString::fromStdString(ham::paletteFileExtensions()).split(QLatin1Char(' '))) {
                patterns.append(QStringLiteral("*.") + extension);
            }
            const QString chosen = QFileDialog::getOpenFileName(
                this, QStringLiteral("Use palette from file"),
                lastPicture_.isEmpty() ? QString() : QFileInfo(lastPicture_).absolutePath(),
                QStringLiteral("Palettes (%1);;All files (*)").arg(patterns.join(QLatin1Char(' '))), nullptr,
                QFileDialog::DontUseNativeDialog);
            if (!chosen.isEmpty()) {
                Application::runHandler([this, chosen] { usePalette(chosen); });
            }
        });
    });
    noPaletteAction_ = entry(paletteMenu_, QStringLiteral("The encoder's own palette"), QStringLiteral("noPalette"), {},
                             [this] { usePalette({}); });

    viewMenu_->addSeparator();
    convertAgainAction_ = entry(viewMenu_, QStringLiteral("Convert again"), QStringLiteral("convertAgain"), {}, [this] {
        // Once the menu has gone: the run handles events until it ends.
        QTimer::singleShot(0, this, [this] { Application::runHandler([this] { convertAgain(); }); });
    });
    stopAction_ = entry(viewMenu_, QStringLiteral("Stop converting"), QStringLiteral("stop"), {Qt::Key_Escape},
                        [this] { stop(); });

    // The figures, to read and to copy: a line each, so that they fit a narrow screen.
    figuresMenu_ = submenu(QStringLiteral("figuresMenu"));
    figuresMenu_->setTitle(QStringLiteral("Figures"));
    figures_ = new QLabel(figuresMenu_);
    figures_->setObjectName(QStringLiteral("figures"));
    figures_->setTextFormat(Qt::PlainText);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures_->setMargin(6);
    auto* figuresEntry = new QWidgetAction(figuresMenu_);
    figuresEntry->setDefaultWidget(figures_);
    figuresMenu_->addAction(figuresEntry);
    showChoices();
    showFigures();
}

QAction* TForm1::addChoice(QMenu* menu, QActionGroup* group, const QString& text, const std::function<void()>& change) {
    auto* action = group->addAction(text);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, change] { choose(change); });
    menu->addAction(action);
    return action;
}

// Small steps, each a multiple of the step, within the adjustment's range.
void TForm1::stepTone(const ham::ToneAdjustmentKind& kind, int steps) {
    double& value = encoderSettings_.tone.*kind.value;
    value = std::clamp(std::round(value / kind.step + steps) * kind.step, kind.lowest, kind.highest);
    // What the steps leave at the neutral value is exactly it, so the bytes are as without.
    if (std::abs(value - ham::ToneAdjustments{}.*kind.value) < kind.step / 2) {
        value = ham::ToneAdjustments{}.*kind.value;
    }
    showChoices();
    convertAgainAtOnce();
}

void TForm1::usePalette(const QString& paletteFile) {
    if (!paletteFile.isEmpty()) {
        ham::EncoderSettings tried = encoderSettings_;
        usePaletteFile(tried, paletteFile, false);  // refused now rather than at the next conversion
    }
    paletteFile_ = paletteFile;
    showChoices();
    convertAgainAtOnce();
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

// A choice in the menu is kept for the next runs of the program too.
void TForm1::choose(const std::function<void()>& change) {
    change();
    showChoices();
    rememberConversion(encoderSettings_, ilbmSize_, ilbmLineChanges_);
}

void TForm1::setEncoderSettings(const ham::EncoderSettings& settings) {
    encoderSettings_ = settings;
    if (ham::isIlbm(settings.format)) {
        ilbmSize_ = settings.size;
        ilbmLineChanges_ = settings.lineChanges;
    }
    showChoices();
}

void TForm1::setIlbmChoices(ham::FrameSize size, int lineChanges) {
    ilbmSize_ = size;
    ilbmLineChanges_ = lineChanges;
    applyIlbmChoices();
    showChoices();
}

// What the menu holds for ILBM pictures goes into the settings while one is chosen.
void TForm1::applyIlbmChoices() {
    const bool ilbm = ham::isIlbm(encoderSettings_.format);
    encoderSettings_.size = ilbm ? ilbmSize_ : ham::FrameSize{};
    encoderSettings_.lineChanges = ilbm ? ilbmLineChanges_ : 0;
}

// The menu starts from the settings given, a level of diffusion or a size
// other than those offered among them; each submenu is named with its choice.
void TForm1::showChoices() {
    const bool ilbm = ham::isIlbm(encoderSettings_.format);
    for (QAction* choice : encoderChoices_->actions()) {
        const auto encoder = static_cast<ham::Encoder>(choice->data().toInt());
        choice->setChecked(encoder == encoderSettings_.encoder);
        // The standard encoder writes HAM files only.
        choice->setEnabled(encoder != ham::Encoder::Standard || !ilbm);
    }
    const QString level = diffusionName(encoderSettings_.dither);
    const bool otherLevel = level == QString::number(encoderSettings_.dither);
    otherDiffusion_->setText(QStringLiteral("Diffusion ") + level);
    otherDiffusion_->setData(encoderSettings_.dither);
    otherDiffusion_->setVisible(otherLevel);
    for (QAction* choice : diffusionChoices_->actions()) {
        choice->setChecked(choice == otherDiffusion_ ? otherLevel
                                                     : choice->data().toDouble() == encoderSettings_.dither);
    }
    for (QAction* choice : formatChoices_->actions()) {
        choice->setChecked(static_cast<ham::FileFormat>(choice->data().toInt()) == encoderSettings_.format);
    }
    const bool otherSize =
        std::find(kOfferedSizes.begin(), kOfferedSizes.end(), ilbmSize_) == kOfferedSizes.end();
    otherSize_->setText(sizeText(ilbmSize_));
    otherSize_->setData(QSize(ilbmSize_.width, ilbmSize_.height));
    otherSize_->setVisible(otherSize);
    for (QAction* choice : sizeChoices_->actions()) {
        const QSize size = choice->data().toSize();
        choice->setChecked(choice == otherSize_ ? otherSize : size == QSize(ilbmSize_.width, ilbmSize_.height));
    }
    slicedAction_->setChecked(ilbmLineChanges_ > 0);
    slicedAction_->setEnabled(ilbm);
    // A HAM file's frame is fixed.
    sizeMenu_->setEnabled(ilbm);
    encoderMenu_->setTitle(QStringLiteral("Encoder: ") + encoderName(encoderSettings_.encoder));
    diffusionMenu_->setTitle(QStringLiteral("Diffusion: ") + level);
    formatMenu_->setTitle(QStringLiteral("Format: ") + formatName(encoderSettings_.format) +
                          (encoderSettings_.lineChanges > 0 ? QStringLiteral(", sliced") : QString()));
    sizeMenu_->setTitle(QStringLiteral("Size: ") + sizeText(encoderSettings_.size));
    const QString tone = toneText(encoderSettings_.tone);
    toneMenu_->setTitle(QStringLiteral("Tone: ") + (tone.isEmpty() ? QStringLiteral("as in the picture") : tone));
    toneResetAction_->setEnabled(!tone.isEmpty());
    for (std::size_t i = 0; i < toneSteps_.size(); ++i) {
        const ham::ToneAdjustmentKind& kind = ham::kToneAdjustments[i];
        toneSteps_[i].first->setEnabled(encoderSettings_.tone.*kind.value < kind.highest);
        toneSteps_[i].second->setEnabled(encoderSettings_.tone.*kind.value > kind.lowest);
    }
    paletteMenu_->setTitle(QStringLiteral("Palette: ") +
                           (paletteFile_.isEmpty() ? QStringLiteral("the encoder's own")
                                                   : shownText(QFileInfo(paletteFile_).fileName())));
    noPaletteAction_->setEnabled(!paletteFile_.isEmpty());
}

// Both results' figures, each under the description its caption gives, a measure a line.
void TForm1::showFigures() {
    const auto block = [](const QString& title, const ham::PictureMeasures& measures) {
        return title + QLatin1Char('\n') + measuresText(measures).split(QStringLiteral(", ")).join(QLatin1Char('\n'));
    };
    QStringList blocks;
    if (measures_) {
        blocks.append(block(QStringLiteral("Result: ") + resultDescription_, *measures_));
    }
    if (previousMeasures_) {
        blocks.append(block(QStringLiteral("Previous result: ") + previousDescription_, *previousMeasures_));
    }
    figures_->setText(blocks.join(QStringLiteral("\n\n")));
    figures_->adjustSize();
    figuresMenu_->setEnabled(measures_.has_value());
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
    const bool picture = !Image1->picture().isNull();
    zoomInAction_->setEnabled(picture && Image1->zoom() < 8);
    zoomOutAction_->setEnabled(picture && Image1->zoom() > 0);
    zoomFitAction_->setEnabled(picture && Image1->zoom() != 0);
    zoomActualAction_->setEnabled(picture && Image1->zoom() != 1);
    convertAgainAction_->setEnabled(!isBusy() && !lastPicture_.isEmpty());
    stopAction_->setEnabled(loading_ || converting_);
}

// The view takes the client area less the column beside it and the margins;
// the button and the label stand beside the view where the form puts them.
void TForm1::layOut() {
    const QSize view = (ui_->ClientArea->size() - kBesideView).expandedTo(kSmallestView);
    Image1->setGeometry(QRect(kViewPlace, view));
    const int right = kViewPlace.x() + view.width();
    BitBtn1->move(right + kButtonFromView.x(), kButtonFromView.y());
    Label1->move(right + kLabelFromView.x(), kLabelFromView.y());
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
    connect(watch, &QTimer::timeout, this, [this, watch, ticks = 0]() mutable {
        if (windowHandle() && windowHandle()->frameMargins() != *fittedWithMargins_) {
            fitToScreen();
            watch->deleteLater();
        } else if (++ticks == kFrameWatchTicks) {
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
    const QSize view = encoderSettings_.format == ham::FileFormat::Ham
                           ? QSize(ham::kFrameWidth, ham::kFrameHeight)
                           : shownSizeOf(encoderSettings_);
    const double scale = std::min({1.0, double(most.width() - kBesideView.width()) / view.width(),
                                   double(most.height() - kBesideView.height()) / view.height()});
    const QSize scaled(int(std::lround(view.width() * scale)), int(std::lround(view.height() * scale)));
    const QSize client = (scaled.expandedTo(kSmallestView) + kBesideView).boundedTo(most);
    if (client != size()) {
        resize(client);
    }
    const QSize outer = client + borders;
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

TForm1::~TForm1() = default;

void TForm1::BitBtn1Click() {
    if (isBusy() || OpenDialog1->exec() != QDialog::Accepted) {
        return;
    }
    const QString picture = pathOfShownName(OpenDialog1->selectedFiles().constFirst());
    rememberFolder(QFileInfo(picture).absolutePath());
    open(picture);
}

void TForm1::open(const QString& picturePath) {
    if (!isBusy()) {
        convert(picturePath);
    }
}

void TForm1::convert(const QString& picturePath) {
    convertPicture(picturePath, false);
}

void TForm1::convertAgain() {
    if (!isBusy() && !lastPicture_.isEmpty()) {
        convertPicture(lastPicture_, true);
    }
}

// A failure names the picture, as the command line's report does.
void TForm1::convertPicture(const QString& picturePath, bool again) {
    ham::EncoderSettings settings = encoderSettings_;
    if (!paletteFile_.isEmpty()) {
        usePaletteFile(settings, paletteFile_, false);  // read afresh: the format may have changed since
    }
    try {
        convertPictureAs(picturePath, again, settings);
    } catch (const ConversionError& e) {
        throw PictureError(picturePath, e);
    } catch (const std::exception& e) {
        throw PictureError(picturePath, ConversionError(QString::fromLocal8Bit(e.what())));
    }
}

void TForm1::convertPictureAs(const QString& picturePath, bool again, const ham::EncoderSettings& settings) {
    closeRequested_ = false;
    stop_ = std::stop_source();
    BitBtn1->setEnabled(false);
    loading_ = true;
    updateActions();
    const auto done = qScopeGuard([this] {
        loading_ = false;
        converting_ = false;
        BitBtn1->setEnabled(true);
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
        Image1->setZoom(0);  // a new picture starts as the window always showed one
        Image1->setPicture(picture->viewImage(), shape.pixelAspect);
        measures_.reset();
        previousMeasures_.reset();
        Label1->setToolTip(QString());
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
    const QString hamPath = outputPathFor(picturePath, settings.format);
    std::optional<Outcome> outcome = whileHandlingEvents(
        [&]() -> std::optional<Outcome> {
            const ham::Frame frame = picture->frame();
            if (stop_.stop_requested() ||
                !writeHamFile(frame, hamPath, beforeRow, settings, picturePath, stop_.get_token())) {
                return std::nullopt;
            }
            // Read back from the file, as the command line's preview and compare read it. Another
            // program may have put another file in its place since: it is compared only if it fits.
            const ShownFile shown = readShownFile(hamPath);
            if (shown.frame.size() != frame.size()) {
                throw ConversionError(QStringLiteral("\"%1\" was replaced by another file while it was read back")
                                          .arg(hamPath));
            }
            Outcome outcome{imageOf(shown.frame), shown.pixelAspect, {}, {}, {}};
            outcome.measures = measuresWithinMemory(frame, shown.frame, &outcome.distances);
            outcome.errorMap = errorMapImage(outcome.distances, frame);
            return outcome;
        },
        stop_);
    if (!outcome) {
        if (!closeRequested_) {
            showProgress(QStringLiteral("Stopped"));
        }
        return;
    }
    previousMeasures_ = std::exchange(measures_, outcome->measures);
    previousDescription_ = std::exchange(resultDescription_, resultDescription(settings, paletteFile_));
    Label1->setToolTip(measuresText(*measures_));
    Image1->setResult(outcome->shown, resultDescription_, outcome->pixelAspect, outcome->errorMap,
                      std::move(outcome->distances));
    showFigures();
    if (again) {
        Image1->showResult(true);
    }
}

void TForm1::stop() {
    if (loading_ || converting_) {
        stop_.request_stop();
    }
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
    // A run in progress stops, and a dropped picture not yet started is not
    // converted; the window closes at once.
    closeRequested_ = converting_;
    if (converting_) {
        stop_.request_stop();
    }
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
