/*
 * Builds the submenus of conversion choices and holds the settings, palette path and output folder
 * they stand for. A click changes that state first; showChoices then rewrites the ticks, titles
 * and greyed entries from it, so the menu is a picture of the state and not its source. Changes of
 * tone and palette also emit toneOrPaletteChanged, while encoder, diffusion, format, size and
 * folder choices emit nothing. The size and line changes for ILBM pictures are kept apart from the
 * settings, so that they outlast a spell with a HAM file chosen. showChoices does nothing until
 * addChoices has begun making the entries.
 */
#include "ui/view_menu.h"

#include "ui/remembered_choices.h"

#include "conversion/encoding/file_format.h"
#include "conversion/file_names.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace hamconv {
namespace {

// The diffusion levels the context menu offers, by name.
struct DiffusionLevel {
    // The short form, used in the submenu's title; menuText is what the entry itself says.
    const char* name;
    const char* menuText;
    // Compared exactly with the dither setting, so a level that differs even slightly counts as
    // one not offered and gets the extra entry.
    double level;
};
// The third level comes from the encoder's constant but its two texts are written out, so they
// must be changed along with it.
constexpr std::array<DiffusionLevel, 4> kDiffusionLevels{{{"none", "No diffusion", 0.0},
                                                          {"half", "Half diffusion", 0.5},
                                                          {"0.85", "Diffusion 0.85", ham::kQualityDiffusion},
                                                          {"full", "Full diffusion", 1.0}}};

// The ILBM sizes the context menu offers: the Amiga's NTSC and PAL screens, in
// low and high resolution, without and with interlace.
constexpr std::array<ham::FrameSize, 8> kOfferedSizes{
    {{320, 200}, {320, 256}, {320, 400}, {320, 512}, {640, 200}, {640, 256}, {640, 400}, {640, 512}}};

// Looks the encoder up in the table that also fills the menu; one that is not listed gives an
// empty text. The length is passed along because the name is not taken to end in a null.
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

// A level offered gives its name, another its number: 0.5 becomes "half", 0.7 becomes "0.7".
QString diffusionName(double level) {
    for (const DiffusionLevel& known : kDiffusionLevels) {
        if (known.level == level) {
            return QString::fromLatin1(known.name);
        }
    }
    return QString::number(level);
}

// The test for an empty text keeps text[0] from reaching past the end, as an encoder without a
// name would make it do.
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

}  // namespace

// Format, size, encoder and diffusion are there in each description; the rest is added only where
// it applies. A HAM6 picture of 320 by 256 with dither 0.85 begins "HAM6 320 × 256" and ends, with
// nothing more to tell, in "diffusion 0.85".
QString resultDescription(const ham::EncoderSettings& settings, const QString& paletteFile) {
    QString description = QStringLiteral("%1 %2, %3, diffusion %4")
                              .arg(formatName(settings.format), sizeText(settings.size),
                                   encoderName(settings.encoder), QString::number(settings.dither));
    if (settings.lineChanges > 0) {
        description += QStringLiteral(", sliced: %1 palette changes a line").arg(settings.lineChanges);
    }
    if (!paletteFile.isEmpty()) {
        // The number of colours is filled in before the file name is joined on, so a name
        // containing "%1" stays as it is.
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

// The window is the parent of both this object and the menu, so Qt deletes them with it.
ViewMenu::ViewMenu(QWidget* window) : QObject(window), window_(window), menu_(new QMenu(window)) {
    menu_->setObjectName(QStringLiteral("viewMenu"));
}

// Makes one action for each entry, owned by the window. With a null menu the action is reached by
// its keys alone. The entry's name is copied here, so its characters need to last only until this
// returns.
void ViewMenu::add(QMenu* menu, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        auto* action = new QAction(entry.text, window_);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setShortcuts(entry.keys);
        action->setCheckable(entry.checkable);
        // Some desktops hide keys in context menus; this menu is where they are learnt.
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, entry.act);
        // Keys work only for actions that belong to a widget; adding them to the window makes them
        // work while the menu is closed.
        window_->addAction(action);
        if (menu) {
            menu->addAction(action);
        }
        if (entry.kept) {
            *entry.kept = action;
        }
    }
}

// Without a parent the submenu goes into the context menu itself. Those made without a title get
// one from showChoices.
QMenu* ViewMenu::addSubmenu(const QString& name, const QString& title, QMenu* parent) {
    QMenu* submenu = (parent ? parent : menu_)->addMenu(title);
    submenu->setObjectName(name);
    return submenu;
}

// What is chosen is grouped in submenus named after the choice, so that the menu fits a small screen.
void ViewMenu::addChoices() {
    // Once this is set, showChoices takes the other submenus and actions up to the palette's to
    // exist too, so it must not be called before the end of this method.
    encoderMenu_ = addSubmenu(QStringLiteral("encoderMenu"));
    encoderChoices_ = new QActionGroup(window_);
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        // The data attached to each choice is what showChoices compares with the settings to find
        // the entry to tick.
        addChoice(encoderMenu_, encoderChoices_, capitalised(encoderName(encoder)) + QStringLiteral(" encoder"),
                  [this, e = encoder] { settings_.encoder = e; })
            ->setData(static_cast<int>(encoder));
    }
    diffusionMenu_ = addSubmenu(QStringLiteral("diffusionMenu"));
    diffusionChoices_ = new QActionGroup(window_);
    for (const DiffusionLevel& known : kDiffusionLevels) {
        addChoice(diffusionMenu_, diffusionChoices_, QString::fromLatin1(known.menuText),
                  [this, level = known.level] { settings_.dither = level; })
            ->setData(known.level);
    }
    // Stands for a level that is not in the table. showChoices gives it its text, level and
    // visibility, so the level is read from the action at the click instead of being captured now.
    otherDiffusion_ = addChoice(diffusionMenu_, diffusionChoices_, QString(),
                                [this] { settings_.dither = otherDiffusion_->data().toDouble(); });
    formatMenu_ = addSubmenu(QStringLiteral("formatMenu"));
    formatChoices_ = new QActionGroup(window_);
    for (const ham::FormatKind& kind : ham::kFormats) {
        addChoice(formatMenu_, formatChoices_, formatMenuText(kind.format), [this, f = kind.format] {
            // The format has to be set first, since applyIlbmChoices looks at it to decide whether
            // size and line changes apply.
            settings_.format = f;
            // A sliced picture has as many changes a line as its display can load.
            if (ilbmLineChanges_ > 0 && ham::isIlbm(f)) {
                // Only a sliced choice is adjusted: 0 stays 0, and going to a HAM file leaves the
                // number alone for the next ILBM format.
                ilbmLineChanges_ = ham::kindOf(f).lineChanges;
            }
            applyIlbmChoices();
            // The standard encoder writes HAM files only; ILBM pictures default to quality.
            if (ham::isIlbm(f) && settings_.encoder == ham::Encoder::Standard) {
                // This is not undone on going back to a HAM file: the quality encoder then stays
                // chosen.
                settings_.encoder = ham::Encoder::Quality;
            }
        })->setData(static_cast<int>(kind.format));
    }
    formatMenu_->addSeparator();
    // Added to the menu but not to the group of formats, so that its tick stands beside the chosen
    // format's instead of replacing it.
    slicedAction_ = formatMenu_->addAction(QStringLiteral("Sliced: palettes change between lines"));
    slicedAction_->setObjectName(QStringLiteral("sliced"));
    slicedAction_->setCheckable(true);
    // triggered comes from a click and not from setChecked, so showChoices can set the tick
    // without starting another choice.
    connect(slicedAction_, &QAction::triggered, this, [this](bool sliced) {
        choose([this, sliced] {
            ilbmLineChanges_ = sliced ? ham::kindOf(settings_.format).lineChanges : 0;
            applyIlbmChoices();
        });
    });
    sizeMenu_ = addSubmenu(QStringLiteral("sizeMenu"));
    sizeChoices_ = new QActionGroup(window_);
    // Captures nothing but this, so the copies held by the size entries stay usable after this
    // method has returned.
    const auto chooseSize = [this](ham::FrameSize size) {
        ilbmSize_ = size;
        applyIlbmChoices();
    };
    for (const ham::FrameSize size : kOfferedSizes) {
        addChoice(sizeMenu_, sizeChoices_, sizeText(size), [chooseSize, size] { chooseSize(size); })
            ->setData(QSize(size.width, size.height));
    }
    // As with the diffusion, the size not offered is kept in the action's data and read when it is
    // clicked.
    otherSize_ = addChoice(sizeMenu_, sizeChoices_, QString(), [this, chooseSize] {
        const QSize size = otherSize_->data().toSize();
        chooseSize({size.width(), size.height()});
    });

    // The picture's tone and the palette: each change is converted at once.
    toneMenu_ = addSubmenu(QStringLiteral("toneMenu"));
    for (const ham::ToneAdjustmentKind& kind : ham::kToneAdjustments) {
        const QString title = QString::fromUtf8(kind.title);
        const QString name = QString::fromUtf8(kind.name);
        QAction* up = nullptr;
        QAction* down = nullptr;
        // Kept in variables because the entries below hold bare pointers to the characters, which
        // must last until add has copied them.
        const QByteArray upName = (name + QStringLiteral("Up")).toLatin1();
        const QByteArray downName = (name + QStringLiteral("Down")).toLatin1();
        // The reference to kind is to an element of the table, not to a loop variable, so the
        // actions can go on using it after the loop.
        add(toneMenu_, {{upName.constData(), title + QStringLiteral(" up"), {}, [this, &kind] { stepTone(kind, 1); },
                         false, &up},
                        {downName.constData(), title + QStringLiteral(" down"), {},
                         [this, &kind] { stepTone(kind, -1); }, false, &down}});
        // Stored in the table's order: showChoices pairs the actions with the adjustments by
        // index.
        toneSteps_.emplace_back(up, down);
    }
    toneMenu_->addSeparator();
    add(toneMenu_, {{"toneReset", QStringLiteral("The picture's own tone"), {}, [this] { setTone({}); }, false,
                     &toneResetAction_}});
    paletteMenu_ = addSubmenu(QStringLiteral("paletteMenu"));
    // Asking for a file changes nothing here; the palette changes when setPaletteFile is called
    // with the path.
    add(paletteMenu_, {{"usePalette", QStringLiteral("Use palette from file\u2026"), {},
                        [this] { emit paletteFileWanted(); }},
                       {"noPalette", QStringLiteral("The encoder's own palette"), {}, [this] { setPaletteFile({}); }, false,
                        &noPaletteAction_}});
    showChoices();
}

// Separate from addChoices, and may come before or after it: whichever runs last fills in the
// title and tick through showChoices.
void ViewMenu::addOutputChoices(QMenu* parent) {
    outputMenu_ = addSubmenu(QStringLiteral("outputMenu"), {}, parent);
    // A click on this checkable entry flips its tick even when the folder is already empty;
    // showChoices, called by setOutputFolder, sets it right again.
    add(outputMenu_, {{"besidePicture", QStringLiteral("Beside the picture"), {}, [this] { setOutputFolder({}); }, true,
                       &besidePictureAction_},
                      {"chooseOutputFolder", QStringLiteral("Choose a folder\u2026"), {},
                       [this] { emit outputFolderWanted(); }}});
    showChoices();
}

// Unlike add, this leaves the action in the menu only, without keys. The group keeps one of its
// choices ticked at a time, and the change is copied into the connection, so the caller's function
// may go. The action is returned for the caller to attach its data.
QAction* ViewMenu::addChoice(QMenu* menu, QActionGroup* group, const QString& text, const std::function<void()>& change) {
    auto* action = group->addAction(text);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, change] { choose(change); });
    menu->addAction(action);
    return action;
}

// Small steps, each a multiple of the step, within the adjustment's range.
void ViewMenu::stepTone(const ham::ToneAdjustmentKind& kind, int steps) {
    double& value = settings_.tone.*kind.value;
    // Rounding after the step is added brings a value between steps onto the grid. With a step of
    // 0.05, a value of 0.12 is 2.4 steps; one up makes 3.4, rounded to 3, so 0.15, and one down
    // makes 1.4, rounded to 1, so 0.05.
    value = std::clamp(std::round(value / kind.step + steps) * kind.step, kind.lowest, kind.highest);
    // What the steps leave at the neutral value is exactly it, so the bytes are as without.
    if (std::abs(value - ham::ToneAdjustments{}.*kind.value) < kind.step / 2) {
        // toneText compares exactly, so a tiny remainder from the division and multiplication
        // would otherwise be listed as a change and keep the reset entry enabled.
        value = ham::ToneAdjustments{}.*kind.value;
    }
    rememberTone(settings_.tone);
    showChoices();
    // Emitted last, so that a slot called directly finds the settings, the remembered tone and the
    // menu already in step.
    emit toneOrPaletteChanged();
}

// Takes the values as given, without rounding them to steps or holding them to the ranges as
// stepTone does. An empty argument restores the default tone, and the signal is sent even if
// nothing differs.
void ViewMenu::setTone(const ham::ToneAdjustments& tone) {
    settings_.tone = tone;
    rememberTone(tone);
    showChoices();
    emit toneOrPaletteChanged();
}

// Keeps the path only, empty for the encoder's own palette; the colours in settings_.palette are
// not touched here.
void ViewMenu::setPaletteFile(const QString& paletteFile) {
    paletteFile_ = paletteFile;
    rememberPalette(paletteFile);
    showChoices();
    emit toneOrPaletteChanged();
}

// An empty folder means beside the picture. No signal follows, as the folder does not alter what a
// result looks like.
void ViewMenu::setOutputFolder(const QString& folder) {
    outputFolder_ = folder;
    rememberOutputFolder(folder);
    showChoices();
}

// A choice in the menu is kept for the next runs of the program too.
void ViewMenu::choose(const std::function<void()>& change) {
    // Must run first: both calls after it read the state it leaves.
    change();
    showChoices();
    // The ILBM size and line changes are passed separately because the settings hold a default
    // size and 0 changes while a HAM file is chosen.
    rememberConversion(settings_, ilbmSize_, ilbmLineChanges_);
}

// Settings for a HAM file leave the ILBM choices as they were, since their size and line changes
// say nothing about them. Nothing is remembered for later runs here, unlike after a click.
void ViewMenu::setSettings(const ham::EncoderSettings& settings) {
    settings_ = settings;
    if (ham::isIlbm(settings.format)) {
        ilbmSize_ = settings.size;
        ilbmLineChanges_ = settings.lineChanges;
    }
    showChoices();
}

// Stores the choices whatever the format; they reach the settings now if an ILBM format is chosen,
// otherwise when one is.
void ViewMenu::setIlbmChoices(ham::FrameSize size, int lineChanges) {
    ilbmSize_ = size;
    ilbmLineChanges_ = lineChanges;
    applyIlbmChoices();
    showChoices();
}

// What the menu holds for ILBM pictures goes into the settings while one is chosen.
void ViewMenu::applyIlbmChoices() {
    const bool ilbm = ham::isIlbm(settings_.format);
    // With 640 × 512 chosen, going to a HAM file puts the default size here while ilbmSize_ keeps
    // 640 × 512, which returns with the next ILBM format.
    settings_.size = ilbm ? ilbmSize_ : ham::FrameSize{};
    settings_.lineChanges = ilbm ? ilbmLineChanges_ : 0;
}

// The menu starts from the settings given, a level of diffusion or a size
// other than those offered among them; each submenu is named with its choice.
void ViewMenu::showChoices() {
    // The setters may be called before the menu is filled; the state they leave is shown when
    // addChoices ends.
    if (!encoderMenu_) {
        return;  // not yet made
    }
    const bool ilbm = ham::isIlbm(settings_.format);
    for (QAction* choice : encoderChoices_->actions()) {
        const auto encoder = static_cast<ham::Encoder>(choice->data().toInt());
        choice->setChecked(encoder == settings_.encoder);
        // The standard encoder writes HAM files only.
        choice->setEnabled(encoder != ham::Encoder::Standard || !ilbm);
    }
    const QString level = diffusionName(settings_.dither);
    const bool otherLevel = std::none_of(kDiffusionLevels.begin(), kDiffusionLevels.end(),
                                         [&](const DiffusionLevel& known) { return known.level == settings_.dither; });
    otherDiffusion_->setText(QStringLiteral("Diffusion ") + level);
    // Refreshed even while the entry is hidden, so its data equals the current level, whether
    // offered or not.
    otherDiffusion_->setData(settings_.dither);
    otherDiffusion_->setVisible(otherLevel);
    for (QAction* choice : diffusionChoices_->actions()) {
        // Comparing the extra entry's data would match at each level, and its tick would then
        // displace that of the named one in the group. Whether the level is offered decides
        // instead.
        choice->setChecked(choice == otherDiffusion_ ? otherLevel
                                                     : choice->data().toDouble() == settings_.dither);
    }
    for (QAction* choice : formatChoices_->actions()) {
        choice->setChecked(static_cast<ham::FileFormat>(choice->data().toInt()) == settings_.format);
    }
    // Judged by the ILBM size kept and not by settings_.size, which is only the default while a
    // HAM file is chosen.
    const bool otherSize =
        std::find(kOfferedSizes.begin(), kOfferedSizes.end(), ilbmSize_) == kOfferedSizes.end();
    otherSize_->setText(sizeText(ilbmSize_));
    otherSize_->setData(QSize(ilbmSize_.width, ilbmSize_.height));
    otherSize_->setVisible(otherSize);
    for (QAction* choice : sizeChoices_->actions()) {
        const QSize size = choice->data().toSize();
        choice->setChecked(choice == otherSize_ ? otherSize : size == QSize(ilbmSize_.width, ilbmSize_.height));
    }
    // Shows the choice kept for ILBM pictures, so it can be ticked and greyed at once under a HAM
    // format, while the format's title below says "sliced" only if it takes effect.
    slicedAction_->setChecked(ilbmLineChanges_ > 0);
    slicedAction_->setEnabled(ilbm);
    // A HAM file's frame is fixed.
    sizeMenu_->setEnabled(ilbm);
    encoderMenu_->setTitle(QStringLiteral("Encoder: ") + encoderName(settings_.encoder));
    diffusionMenu_->setTitle(QStringLiteral("Diffusion: ") + level);
    formatMenu_->setTitle(QStringLiteral("Format: ") + formatName(settings_.format) +
                          (settings_.lineChanges > 0 ? QStringLiteral(", sliced") : QString()));
    sizeMenu_->setTitle(QStringLiteral("Size: ") + sizeText(settings_.size));
    const QString tone = toneText(settings_.tone);
    toneMenu_->setTitle(QStringLiteral("Tone: ") + (tone.isEmpty() ? QStringLiteral("as in the picture") : tone));
    toneResetAction_->setEnabled(!tone.isEmpty());
    for (std::size_t i = 0; i < toneSteps_.size(); ++i) {
        const ham::ToneAdjustmentKind& kind = ham::kToneAdjustments[i];
        // A step is offered only while there is room for it: at the highest value "up" is greyed,
        // at the lowest "down".
        toneSteps_[i].first->setEnabled(settings_.tone.*kind.value < kind.highest);
        toneSteps_[i].second->setEnabled(settings_.tone.*kind.value > kind.lowest);
    }
    paletteMenu_->setTitle(QStringLiteral("Palette: ") +
                           (paletteFile_.isEmpty() ? QStringLiteral("the encoder's own")
                                                   : shownText(QFileInfo(paletteFile_).fileName())));
    noPaletteAction_->setEnabled(!paletteFile_.isEmpty());
    // The output submenu is made by its own method and may not be there yet; what concerns it has
    // to stay below this test.
    if (!outputMenu_) {
        return;
    }
    besidePictureAction_->setChecked(outputFolder_.isEmpty());
    outputMenu_->setTitle(QStringLiteral("Files go: ") + (outputFolder_.isEmpty()
                                                              ? QStringLiteral("beside the picture")
                                                              : shownText(QFileInfo(outputFolder_).fileName())));
    // The title has room for the folder's own name only; the tooltip holds the whole path.
    outputMenu_->setToolTip(shownText(outputFolder_));
}

}  // namespace hamconv
