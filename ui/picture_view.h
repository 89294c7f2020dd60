#pragma once

#include "conversion/encoding/frame.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace hamconv {

// Shows a picture and what the files converted from it show, each with the
// shape of pixel its file declares. Empty until a picture is set.
//
// Fitted (zoom 0), the whole frame fills as much of the view as its shape
// allows, centred, and follows the view's size; zoomed in, each frame pixel is
// a block of view pixels, panned by the scroll bars, the wheel and a
// middle-button drag. Wherever a frame pixel covers a device pixel or more it
// is drawn as a sharp block; only a frame larger than the view is averaged
// down. What is shown changes neither the zoom nor the place.
//
// Once a result is set beside the picture, the view shows either of them, the
// other while the left button is held on it, or both side by side over the
// same place with a divider the left button drags; a second result keeps the
// first as the previous one, to flip against; the result's error map shows
// where the eye sees it differ from the picture. A caption in a corner says
// which is which from the first time the view shows anything but the picture
// alone, and zoomed in, the frame position and colour (or distance) under the pointer.
class PictureView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Shown { Picture, Result, PreviousResult, ErrorMap, SideBySide };

    explicit PictureView(QWidget* parent = nullptr);

    // A new picture, with no result yet: shown alone, uncaptioned.
    void setPicture(const QImage& picture, ham::PixelAspect aspect = {});
    // The same picture read again for another conversion: the results, what
    // is shown, the zoom and the place stay.
    void replacePicture(const QImage& picture, ham::PixelAspect aspect = {});
    const QImage& picture() const { return picture_.image; }

    // What a file written from the picture shows, described in its caption
    // ("HAM6 320 × 256, quality, diffusion 1"), with its error map where there
    // is one: a picture of butteraugli's distance at each pixel, and those
    // distances; the result before it becomes the previous one. The view goes
    // on showing what it shows.
    void setResult(const QImage& result, const QString& description, ham::PixelAspect aspect = {},
                   const QImage& errorMap = {}, std::vector<float> distances = {});
    const QImage& result() const { return result_.image; }
    bool hasResult() const { return !result_.image.isNull(); }
    const QImage& previousResult() const { return previous_.image; }
    bool hasPreviousResult() const { return !previous_.image.isNull(); }
    // The result's error map, coloured.
    const QImage& errorMap() const { return errorMap_.image; }
    bool hasErrorMap() const { return !errorMap_.image.isNull(); }

    // The error map of the result, measured after it was set.
    void setErrorMap(const QImage& errorMap, std::vector<float> distances);

    // What the view shows now, a held button included.
    Shown shown() const;
    void showResult(bool result);
    void flip();  // the picture alone or the result alone, in turn
    void flipPrevious();  // the previous result alone or the result alone, in turn
    void flipErrorMap();  // the result's error map or the result alone, in turn
    void setSideBySide(bool sideBySide);
    bool isSideBySide() const { return sideBySide_; }

    // Where the divider stands, in view pixels from the left.
    int dividerPosition() const;

    // The zoom: 0 fitted, otherwise view pixels per frame pixel (1, 2, 4, 8)
    // along the narrower side of a pixel.
    int zoom() const { return zoom_; }
    void setZoom(int zoom);
    void zoomIn() { zoomBy(1, viewport()->rect().center()); }
    void zoomOut() { zoomBy(-1, viewport()->rect().center()); }
    // Steps of the zoom in (positive) or out, the frame pixel at anchor staying there.
    void zoomBy(int steps, QPoint anchor);

    // Moves a zoomed view a step (a tenth of the view) along each axis, or to a corner.
    void panBy(QPoint steps);
    void panToCorner(bool bottomRight);

    // Where the picture's frame is drawn in the view, in view pixels.
    QRectF pictureArea() const;

    // The caption the view paints over what it shows (the left one side by side).
    QString caption() const;

signals:
    void shownChanged();
    void zoomChanged(int zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // One image the view can show.
    struct Layer {
        QImage image;
        ham::PixelAspect aspect;
        QString caption;
        std::vector<float> values;  // an error map's distances, read under the pointer
        mutable QImage reduced;  // the image averaged down to the view's device pixels, once needed
    };
    // Where a layer's frame pixel (x, y) is drawn: at origin + (x, y) * scale, in view pixels.
    struct Placement {
        QPointF origin;
        QPointF scale;
    };
    enum class Showing { Picture, Result, PreviousResult, ErrorMap };

    Placement placementOf(const Layer& layer) const;
    QSizeF zoomedSize(const Layer& layer) const;
    void paintLayer(QPainter& painter, const Layer& layer) const;
    void paintCaption(QPainter& painter, const Layer& layer, Qt::Alignment corner, const QRect& area) const;
    QString captionOf(const Layer& layer) const;
    std::optional<QPoint> framePixelAt(const Layer& layer, QPointF at) const;
    const Layer* layerShown() const;
    void changeShown(const std::function<void()>& change);
    void flipWithResult(Showing other, Shown otherShown);
    void updateScrollRanges();
    QPoint offset() const;

    Layer picture_;
    Layer result_;
    Layer previous_;
    Layer errorMap_;
    QString description_;  // the result's, named again once it is the previous one
    Showing showing_ = Showing::Picture;
    bool sideBySide_ = false;
    bool held_ = false;        // the left button held: the other one shown
    bool dragging_ = false;    // the left button moving the divider
    bool captioned_ = false;
    double divider_ = 0.5;     // share of the view's width left of the divider
    int zoom_ = 0;
    int wheelSteps_ = 0;       // in eighths of a degree, for wheels finer than one step
    QPoint panFrom_;
    bool panning_ = false;
    std::optional<QPointF> pointer_;  // over the view
};

}  // namespace hamconv
