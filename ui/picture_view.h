#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>

#include <functional>

namespace hamconv {

// Shows a picture stretched to fill the whole view (not kept in proportion,
// not centred), with smoothing. Empty until a picture is set.
//
// Once a conversion's result is set beside the picture, the view shows either
// of them, the other while the left button is held on it, or both side by side
// over the same place with a divider the left button drags. A caption in a
// corner says which is which from the first time the view shows anything but
// the picture alone. Zoomed in, each frame pixel is a block of view pixels,
// panned by the scroll bars, the wheel and a middle-button drag; what is shown
// changes neither the zoom nor the place.
class PictureView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Shown { Picture, Result, SideBySide };

    explicit PictureView(QWidget* parent = nullptr);

    // A new picture, with no result yet: shown alone, fitted, uncaptioned.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

    // What the file written from the picture shows, named in its caption;
    // the view goes on showing what it shows.
    void setResult(const QImage& result, const QString& caption);
    const QImage& result() const { return result_; }
    bool hasResult() const { return !result_.isNull(); }

    // What the view shows now, a held button included.
    Shown shown() const;
    void showResult(bool result);
    void flip();  // the picture alone or the result alone, in turn
    void setSideBySide(bool sideBySide);
    bool isSideBySide() const { return sideBySide_; }

    // Where the divider stands, in view pixels from the left.
    int dividerPosition() const;

    // The zoom: 0 fitted, otherwise view pixels per frame pixel (1, 2, 4, 8).
    int zoom() const { return zoom_; }
    void setZoom(int zoom);
    void zoomIn() { zoomBy(1, viewport()->rect().center()); }
    void zoomOut() { zoomBy(-1, viewport()->rect().center()); }
    // Steps of the zoom in (positive) or out, the frame pixel at anchor staying there.
    void zoomBy(int steps, QPoint anchor);

signals:
    void shownChanged();
    void zoomChanged(int zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void paintImage(QPainter& painter, const QImage& image) const;
    void paintCaption(QPainter& painter, const QString& text, Qt::Alignment corner, const QRect& area) const;
    void changeShown(const std::function<void()>& change);
    void updateScrollRanges();
    QPoint offset() const;

    QImage picture_;
    QImage result_;
    QString resultCaption_;
    bool showingResult_ = false;
    bool sideBySide_ = false;
    bool held_ = false;        // the left button held: the other one shown
    bool dragging_ = false;    // the left button moving the divider
    bool captioned_ = false;
    double divider_ = 0.5;     // share of the view's width left of the divider
    int zoom_ = 0;
    int wheelSteps_ = 0;       // in eighths of a degree, for wheels finer than one step
    QPoint panFrom_;
    bool panning_ = false;
};

}  // namespace hamconv
