#pragma once
// The main window: a picture view, a button that converts a chosen picture,
// and a label that shows the row being encoded. A picture dropped onto the
// window is converted as a chosen one is.

#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"
#include "ui/picture_view.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>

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
    void convert(const QString& picturePath);

    // Stops the conversion under way (Escape): nothing is written, and the
    // label says so. During loading, the picture is shown but not converted.
    void stop();

    // Encoding the picture's rows.
    bool isConverting() const { return converting_; }
    // Loading the picture, before the encoding starts.
    bool isLoading() const { return loading_; }

    // How convert loads a picture; Picture::load unless replaced. Runs off the UI thread.
    using PictureLoader = std::function<Picture(const QString& path)>;
    void setPictureLoader(PictureLoader loader);

    // The encoder and diffusion the next conversions use; the standard
    // encoder without diffusion unless set.
    void setEncoderSettings(const ham::EncoderSettings& settings) { encoderSettings_ = settings; }
    const ham::EncoderSettings& encoderSettings() const { return encoderSettings_; }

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
    Picture loadPicture(const QString& picturePath);
    QString droppedPicturePath(const QDropEvent& event) const;
    void hideFileNameCompletion();
    void fitToScreen();
    void showProgress(const QString& text);

    std::unique_ptr<Ui::TForm1> ui_;
    QAction* stopAction_;
    PictureLoader loader_;
    std::stop_source stop_;
    ham::EncoderSettings encoderSettings_;
    bool loading_ = false;
    bool converting_ = false;
    bool dropPending_ = false;
    bool closeRequested_ = false;
    bool fittedToScreen_ = false;
};

}  // namespace hamconv
