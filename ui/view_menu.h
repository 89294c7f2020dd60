#pragma once
// The view's context menu. Its entries are described in tables, a row an
// entry, each also an action of the window so that its key works wherever the
// focus is in the window, and shown beside it in the menu. The menu holds the
// conversion's choices itself: the encoder, diffusion, format and size, the
// tone, the palette file and where files go, each submenu named with its
// choice, every choice kept for the next runs of the program.

#include "conversion/encoding/quality_encoder.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace hamconv {

// How a result was made, as the menu names its choices: "HAM6 320 × 256, quality, diffusion 1".
QString resultDescription(const ham::EncoderSettings& settings, const QString& paletteFile);

class ViewMenu : public QObject {
    Q_OBJECT
public:
    // One entry: its object name, text, keys (the first is shown) and what it does.
    struct Entry {
        const char* name;
        QString text;
        QList<QKeySequence> keys;
        std::function<void()> act;
        bool checkable = false;
        QAction** kept = nullptr;  // where the window keeps the action, if it does
    };

    // The menu and its actions belong to the window.
    explicit ViewMenu(QWidget* window);

    QMenu* menu() const { return menu_; }
    // Adds the entries to a menu, or to none: keys of the window alone.
    void add(QMenu* menu, const std::vector<Entry>& entries);
    // A submenu of the menu (or of parent), named for the tests and the entries' tables.
    QMenu* addSubmenu(const QString& name, const QString& title = {}, QMenu* parent = nullptr);
    // The submenus of the conversion's choices, and the one of where files go under parent.
    void addChoices();
    void addOutputChoices(QMenu* parent);

    // The encoder, diffusion, format and size the next conversions use.
    const ham::EncoderSettings& settings() const { return settings_; }
    void setSettings(const ham::EncoderSettings& settings);
    // The size and palette changes between lines (0: none) the menu gives an
    // ILBM picture, kept while a HAM file is chosen.
    void setIlbmChoices(ham::FrameSize size, int lineChanges);
    void setTone(const ham::ToneAdjustments& tone);
    // The palette file (none when empty), taken as it is: the window checks it first.
    const QString& paletteFile() const { return paletteFile_; }
    void setPaletteFile(const QString& paletteFile);
    // Where conversions write their files: beside the picture when empty.
    const QString& outputFolder() const { return outputFolder_; }
    void setOutputFolder(const QString& folder);

signals:
    // The tone or the palette changed: the last picture is converted again at once.
    void toneOrPaletteChanged();
    // "Use palette from file…" and "Choose a folder…": the window asks which.
    void paletteFileWanted();
    void outputFolderWanted();

private:
    QAction* addChoice(QMenu* menu, QActionGroup* group, const QString& text, const std::function<void()>& change);
    void choose(const std::function<void()>& change);
    void stepTone(const ham::ToneAdjustmentKind& kind, int steps);
    void applyIlbmChoices();
    void showChoices();

    QWidget* window_;
    QMenu* menu_;
    ham::EncoderSettings settings_;
    ham::FrameSize ilbmSize_ = ham::kDefaultIlbmSize;
    int ilbmLineChanges_ = 0;
    QString paletteFile_;
    QString outputFolder_;
    QMenu* encoderMenu_ = nullptr;
    QMenu* diffusionMenu_ = nullptr;
    QMenu* formatMenu_ = nullptr;
    QMenu* sizeMenu_ = nullptr;
    QMenu* toneMenu_ = nullptr;
    QMenu* paletteMenu_ = nullptr;
    QMenu* outputMenu_ = nullptr;
    QActionGroup* encoderChoices_ = nullptr;
    QActionGroup* diffusionChoices_ = nullptr;
    QActionGroup* formatChoices_ = nullptr;
    QActionGroup* sizeChoices_ = nullptr;
    QAction* otherDiffusion_ = nullptr;  // a level from the command line that is none of the three
    QAction* otherSize_ = nullptr;       // likewise a size
    QAction* slicedAction_ = nullptr;
    QAction* toneResetAction_ = nullptr;
    QAction* noPaletteAction_ = nullptr;
    QAction* besidePictureAction_ = nullptr;
    std::vector<std::pair<QAction*, QAction*>> toneSteps_;  // up and down, for each of ham::kToneAdjustments
};

}  // namespace hamconv
