#pragma once
// The main window: a picture view, a button that converts chosen pictures,
// and a label that shows the row being encoded. Pictures dropped onto the
// window are converted as chosen ones are, one after another. Once converted,
// the view shows what the file written shows (or the picture, as chosen), the
// result before it, and where the eye sees the result differ; a panel gives
// the figures of both, measured beside the window's work once the file is
// written. HAM files and ILBM pictures are opened to be looked at.
// The view takes whatever room the window has.

#include "conversion/encoding/file_format.h"
#include "conversion/measuring/picture_measures.h"
#include "conversion/encoding/quality_encoder.h"
#include "conversion/reading/picture.h"
#include "conversion/run/shown_picture.h"
#include "ui/figures_panel.h"
#include "ui/picture_view.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <cstdint>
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

class ViewMenu;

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

    // Asks for pictures and converts them to HAM files beside them, showing
    // each picture and the row being encoded. Throws ConversionError on failure.
    void BitBtn1Click();

    // What follows a choice in the dialog, unless the window is busy: a HAM
    // file or an ILBM picture alone is opened to be looked at; anything else
    // is converted, several pictures one after another (see convertAll).
    void open(const QString& picturePath);
    void open(const QStringList& paths);

    // The conversion without the dialog, from loading the picture on. The
    // picture loads off the UI thread while the window goes on handling events.
    // When the file is written, the view shows its result (unless the picture
    // is asked for) and the button is free; the figures are measured beside.
    // Throws PictureError, naming the picture, on failure.
    void convert(const QString& picturePath);

    // Converts the pictures one after another with the same choices, each
    // result shown as it comes; Escape stops the rest. The failures are told
    // together in one error box at the end; one picture alone fails as convert does.
    void convertAll(const QStringList& picturePaths);
    // The results of the last run of several pictures, to step through (PageUp, PageDown).
    int batchSize() const { return int(batch_.size()); }
    int batchShown() const { return batchShown_; }
    void showBatchResult(int index);

    // Shows a HAM file or an ILBM picture as a result, with no picture to
    // compare it with until one is chosen. Throws PictureError on failure.
    void openResult(const QString& path);
    // Compares the result shown with a picture brought to its frame.
    void compareWith(const QString& picturePath);

    // Converts the last picture again with the encoder, diffusion, format,
    // size and palette changes now chosen, then shows the result at the same zoom and place; the
    // result before it stays as the previous one, and so does the view if the
    // run is stopped.
    void convertAgain();
    const QString& lastPicture() const { return lastPicture_; }

    // Saves the file of the result shown at another path. Throws ConversionError naming it.
    void saveResultAs(const QString& path);
    bool hasSavableResult() const { return !resultBytes_.empty(); }
    // Writes an Amiga disk that boots into the ILBM results: every one of the
    // last run of several pictures, else the one shown. Returns the pictures
    // written; throws ConversionError naming what could not go on it.
    int saveAmigaDisk(const QString& path, int seconds = 0);
    bool hasAmigaDiskResults() const;
    // Where conversions write their files: beside the picture when empty.
    void setOutputFolder(const QString& folder);
    const QString& outputFolder() const;

    // How close the last result comes to its picture, once measured; nothing before.
    std::optional<ham::PictureMeasures> measures() const;
    // The same for the previous result.
    std::optional<ham::PictureMeasures> previousMeasures() const;
    // Measuring the result beside the window's work.
    bool isMeasuring() const { return figures_ && figures_->measuring; }

    // The view's context menu: what it shows, the zoom, the encoder, diffusion,
    // format and size, the files, and the figures panel.
    QMenu* viewMenu() const { return viewMenu_; }
    FiguresPanel* figuresPanel() const { return figuresPanel_; }
    void showFiguresPanel(bool shown);
    // Whether a finished conversion shows its result (true) or goes on showing the picture.
    void setResultShownWhenDone(bool shown);
    bool resultShownWhenDone() const;

    // Stops the conversion under way (Escape), the pictures after it and the
    // measuring: nothing more is written, and the label says so. During
    // loading, the picture is shown but not converted.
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
    const ham::EncoderSettings& encoderSettings() const;
    // The size and palette changes between lines (0: none) the menu gives an
    // ILBM picture, kept while a HAM file is chosen.
    void setIlbmChoices(ham::FrameSize size, int lineChanges);

    // The picture's tone before encoding, as the menu's small steps leave it.
    const ham::ToneAdjustments& tone() const;
    void setTone(const ham::ToneAdjustments& tone);
    // A palette file whose colours the next conversions start from (the
    // encoder fills the entries it leaves free); none when empty. Throws
    // ConversionError, naming the file, if it cannot be used in the format
    // chosen. Either converts the last picture again at once, as every choice
    // of tone or palette in the menu does.
    void usePalette(const QString& paletteFile);
    const QString& paletteFile() const;

    // A short note beside the label: what the window did on its own (a kept palette gone).
    void showNote(const QString& note);

    // Keeps the window's place and size as restored from an earlier run, within the screen.
    void keepRestoredGeometry() { geometryRestored_ = true; }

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
    // One result kept to be shown again: its picture, what its file shows, its figures and bytes.
    struct KeptResult {
        QImage picture;
        QImage shown;
        ham::PixelAspect aspect;
        QString description;
        ResultFigures figures;
        std::vector<std::uint8_t> bytes;
        QString savedAt;
        ham::FileFormat format;
        int serial;
    };
    struct MeasureJob {
        ham::Frame source;
        ham::Frame shown;
        int serial;
    };

    // Loading, converting, or a dropped picture about to be: a click or a drop starts nothing.
    bool isBusy() const { return loading_ || converting_ || dropPending_; }
    Picture loadPicture(const QString& picturePath, const FrameShape& shape);
    QStringList droppedPaths(const QDropEvent& event) const;
    void hideFileNameCompletion();
    void layOut();
    QSize besideView() const;
    void fitToScreen();
    void placeOnScreen();
    void showProgress(const QString& text);
    void convertPicture(const QString& picturePath, bool again);
    void convertPictureAs(const QString& picturePath, bool again, const ham::EncoderSettings& settings);
    QString outputPathOf(const QString& picturePath, ham::FileFormat format) const;
    void measureInBackground(MeasureJob job);
    void measured(int serial, std::optional<ham::PictureMeasures> measures, std::vector<float> distances,
                  const QImage& errorMap);
    void stopMeasuring();
    void makeViewMenu();
    void choosePaletteFile();
    void convertAgainAtOnce();
    void showFigures();
    void updateActions();
    void openViewMenuFromKeyboard();
    void freeButton();
    void chooseAndSaveResult();
    void chooseAndSaveAmigaDisk();
    void chooseOutputFolder();
    void chooseComparedPicture();
    void keepResult(ham::PixelAspect aspect);

    std::unique_ptr<Ui::TForm1> ui_;
    ViewMenu* menu_;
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
    QAction* saveAsAction_;
    QAction* amigaDiskAction_;
    QAction* compareAction_;
    QAction* figuresAction_;
    QAction* resultWhenDoneAction_;
    QAction* nextResultAction_;
    QAction* previousBatchResultAction_;
    FiguresPanel* figuresPanel_;
    QLabel* note_;
    QLabel* measuringLabel_;
    QString lastPicture_;
    std::optional<ResultFigures> figures_;
    std::optional<ResultFigures> previousFigures_;
    std::vector<std::uint8_t> resultBytes_;  // the file of the result shown, for Save as
    QString resultSavedAt_;
    ham::FileFormat resultFormat_ = ham::FileFormat::Ham;
    std::optional<ShownFile> opened_;  // what an opened file shows, to compare with a picture
    QString openedName_;
    std::vector<KeptResult> batch_;
    int batchShown_ = -1;
    bool batchStopped_ = false;
    std::optional<std::pair<int, int>> batchPosition_;  // the picture converted, of how many
    PictureLoader loader_;
    std::stop_source stop_;
    std::unique_ptr<QThread> measurer_;
    std::optional<MeasureJob> nextMeasure_;
    std::optional<MeasureJob> unmeasured_;  // the latest result, measured once a run of several ends
    int resultSerial_ = 0;   // counts results, so that a late measure of an earlier one is dropped
    int wantedMeasure_ = -1;  // the result whose measure is awaited
    int shownSerial_ = -1;    // the result shown
    bool againPending_ = false;  // a choice came while a run was at work: convert again once it ends
    bool loading_ = false;
    bool converting_ = false;
    bool dropPending_ = false;
    bool closeRequested_ = false;
    bool geometryRestored_ = false;
    int widenedBy_ = 0;  // how much showing the figures panel widened the window
    // The frame's margins the window was last fitted to the screen with; none before it was shown.
    std::optional<QMargins> fittedWithMargins_;
};

}  // namespace hamconv
