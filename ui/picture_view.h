#pragma once

#include <QImage>
#include <QWidget>

namespace hamconv {

// Shows a picture stretched to fill the whole widget (not kept in proportion,
// not centred), with smoothing. Empty until a picture is set.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace hamconv
