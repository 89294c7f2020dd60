#include "ui/unit1.h"

#include "ui/application.h"
#include "ui_unit1.h"

#include "conversion/conversion_run.h"
#include "conversion/picture.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>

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

    move(333, 0);  // the form's stored place on the screen
    showProgress(Label1->text());

    connect(BitBtn1, &QPushButton::clicked, this, [this] { Application::runHandler([this] { BitBtn1Click(); }); });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!fittedToScreen_) {
        fittedToScreen_ = true;
        fitToScreen();
    }
}

// On a screen shorter than the window, keep the window on the screen and let its
// content scroll, widening it by the scroll bar so that nothing hides behind it.
void TForm1::fitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const int titleAndBorders = frameGeometry().height() - height();
    const int room = screen->availableGeometry().height() - titleAndBorders;
    if (height() > room) {
        resize(width() + ui_->VertScrollBar->verticalScrollBar()->sizeHint().width(), room);
    }
}

TForm1::~TForm1() = default;

void TForm1::BitBtn1Click() {
    if (converting_ || OpenDialog1->exec() != QDialog::Accepted) {
        return;
    }
    convert(OpenDialog1->selectedFiles().constFirst());
}

void TForm1::convert(const QString& picturePath) {
    const Picture picture = Picture::load(picturePath);
    Image1->setPicture(picture.viewImage());
    QCoreApplication::processEvents();  // show the picture before the long work

    converting_ = true;
    closeRequested_ = false;
    BitBtn1->setEnabled(false);
    const auto done = qScopeGuard([this] {
        converting_ = false;
        BitBtn1->setEnabled(true);
    });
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
    (void)writeHamFile(picture.frame(), hamPathFor(picturePath), beforeRow, encoderSettings_);
}

// The label grows to its text from where it stands, so no digit is cut off.
void TForm1::showProgress(const QString& text) {
    Label1->setText(text);
    Label1->adjustSize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A run in progress stops at its next row; the window closes at once.
    closeRequested_ = converting_;
    QWidget::closeEvent(event);
}

}  // namespace hamconv
