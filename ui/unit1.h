#pragma once
// The main window: a picture view, a button that converts a chosen picture,
// and a label that shows the row being encoded. A picture dropped onto the
// window is converted as a chosen one is. Once converted, the view shows what
// the file written shows beside the picture, the result before it, and where
// the eye sees the result differ (keys and the view's context menu); the
// label's tooltip says how close it comes.
// The view takes whatever room the window has.

#include "conversion/encoding/file_format.h"
#include "conversion/measuring/picture_measures.h"
#include "conversion/encoding/quality_encoder.h"
#include "conversion/reading/picture.h"
#include "ui/picture_view.h"

#include <QAction>
#include <QFileDialog>
#include <QActionGroup>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace Ui {
class TForm1;
}

namespace hamconv {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, named as in the form description.
    PictureView* Image1;
    QPushButton* BitBtn1;
    QLabel* Label1;
    QFileDialog* OpenDialog1;

    // Asks for a picture and converts it to a HAM file beside it, showing the
    // picture and the row being encoded. Throws ConversionError on failure.
    void BitBtn1Click();

    // What follows a choice in the dialog: converts the picture unless the window is busy.
    void open(const QString& picturePath);

    // The conversion without the dialog, from loading the picture on. The
    // picture loads off the UI thread while the window goes on handling events.
    // When the file is written, the view has its result beside the picture.
    // Throws PictureError, naming the picture, on failure.
    void convert(const QString& picturePath);

    // Converts the last picture again with the encoder, diffusion, format,
    // size and palette changes now chosen, then shows the result at the same zoom and place; the
    // result before it stays as the previous one, and so does the view if the
    // run is stopped.
    void convertAgain();
    const QString& lastPicture() const { return lastPicture_; }

    // How close the last file written comes to its picture; nothing before one is.
    const std::optional<ham::PictureMeasures>& measures() const { return measures_; }
    // The same for the previous result.
    const std::optional<ham::PictureMeasures>& previousMeasures() const { return previousMeasures_; }

    // The view's context menu: what it shows, the zoom, the encoder, diffusion,
    // format and size, and the figures of both results.
    QMenu* viewMenu() const { return viewMenu_; }

    // Stops the conversion under way (Escape): nothing is written, and the
    // label says so. During loading, the picture is shown but not converted.
    void stop();

    // Encoding the picture's rows.
    bool isConverting() const { return converting_; }
    // Loading the picture, before the encoding starts.
    bool isLoading() const { return loading_; }

    // How convert loads a picture, brought to a frame; Picture::load unless
    // replaced. Runs off the UI thread.
    using PictureLoader = std::function<Picture(const QString& path, const FrameShape& shape)>;
    void setPictureLoader(PictureLoader loader);

    // The encoder, diffusion, format and size the next conversions use; the
    // standard encoder without diffusion, for a HAM file, unless set.
    void setEncoderSettings(const ham::EncoderSettings& settings);
    const ham::EncoderSettings& encoderSettings() const { return encoderSettings_; }
    // The size and palette changes between lines (0: none) the menu gives an
    // ILBM picture, kept while a HAM file is chosen.
    void setIlbmChoices(ham::FrameSize size, int lineChanges);

    // The picture's tone before encoding, as the menu's small steps leave it.
    const ham::ToneAdjustments& tone() const { return encoderSettings_.tone; }
    // A palette file whose colours the next conversions start from (the
    // encoder fills the entries it leaves free); none when empty. Throws
    // ConversionError, naming the file, if it cannot be used in the format
    // chosen. Either converts the last picture again at once, as every choice
    // of tone or palette in the menu does.
    void usePalette(const QString& paletteFile);
    const QString& paletteFile() const { return paletteFile_; }

signals:
    // The label's text has just changed to this.
    void progressShown(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Loading, converting, or a dropped picture about to be: a click or a drop starts nothing.
    bool isBusy() const { return loading_ || converting_ || dropPending_; }
    Picture loadPicture(const QString& picturePath, const FrameShape& shape);
    QString droppedPicturePath(const QDropEvent& event) const;
    void hideFileNameCompletion();
    void layOut();
    void fitToScreen();
    void showProgress(const QString& text);
    void convertPicture(const QString& picturePath, bool again);
    void convertPictureAs(const QString& picturePath, bool again, const ham::EncoderSettings& settings);
    void makeViewMenu();
    QAction* addChoice(QMenu* menu, QActionGroup* group, const QString& text, const std::function<void()>& choose);
    void choose(const std::function<void()>& change);
    void stepTone(const ham::ToneAdjustmentKind& kind, int steps);
    void convertAgainAtOnce();
    void applyIlbmChoices();
    void showChoices();
    void showFigures();
    void updateActions();

    std::unique_ptr<Ui::TForm1> ui_;
    QMenu* viewMenu_;
    QAction* stopAction_;
    QAction* flipAction_;
    QAction* previousAction_;
    QAction* errorMapAction_;
    QAction* sideBySideAction_;
    QAction* zoomInAction_;
    QAction* zoomOutAction_;
    QAction* zoomFitAction_;
    QAction* zoomActualAction_;
    QAction* convertAgainAction_;
    QMenu* encoderMenu_;
    QMenu* diffusionMenu_;
    QMenu* formatMenu_;
    QMenu* sizeMenu_;
    QMenu* figuresMenu_;
    QMenu* toneMenu_;
    QMenu* paletteMenu_;
    QAction* toneResetAction_;
    QAction* noPaletteAction_;
    std::vector<std::pair<QAction*, QAction*>> toneSteps_;  // up and down, for each of ham::kToneAdjustments
    QLabel* figures_;
    QActionGroup* encoderChoices_;
    QActionGroup* diffusionChoices_;
    QActionGroup* formatChoices_;
    QActionGroup* sizeChoices_;
    QAction* otherDiffusion_;  // a level from the command line that is none of the three
    QAction* otherSize_;       // likewise a size
    QAction* slicedAction_;
    QString lastPicture_;
    std::optional<ham::PictureMeasures> measures_;
    std::optional<ham::PictureMeasures> previousMeasures_;
    QString resultDescription_;
    QString previousDescription_;
    PictureLoader loader_;
    std::stop_source stop_;
    ham::EncoderSettings encoderSettings_;
    ham::FrameSize ilbmSize_ = ham::kDefaultIlbmSize;
    int ilbmLineChanges_ = 0;
    QString paletteFile_;
    bool againPending_ = false;  // a choice came while a run was at work: convert again once it ends
    bool loading_ = false;
    bool converting_ = false;
    bool dropPending_ = false;
    bool closeRequested_ = false;
    // The frame's margins the window was last fitted to the screen with; none before it was shown.
    std::optional<QMargins> fittedWithMargins_;
};

}  // namespace hamconv
