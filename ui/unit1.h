#pragma once
// The main window: a picture view, a button that converts a chosen picture,
// and a label that shows the row being encoded.

#include "conversion/quality_encoder.h"
#include "ui/picture_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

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

    // The conversion without the dialog, from loading the picture on.
    void convert(const QString& picturePath);

    bool isConverting() const { return converting_; }

    // The encoder and diffusion the next conversions use; the standard
    // encoder without diffusion unless set.
    void setEncoderSettings(const ham::EncoderSettings& settings) { encoderSettings_ = settings; }
    const ham::EncoderSettings& encoderSettings() const { return encoderSettings_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToScreen();
    void showProgress(const QString& text);

    std::unique_ptr<Ui::TForm1> ui_;
    ham::EncoderSettings encoderSettings_;
    bool converting_ = false;
    bool closeRequested_ = false;
    bool fittedToScreen_ = false;
};

}  // namespace hamconv
