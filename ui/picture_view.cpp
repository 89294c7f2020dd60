#include "ui/picture_view.h"

#include "ui/error_map.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace hamconv {
namespace {

// Fitted, then 1:1, 2x, 4x and 8x of the frame's pixels.
constexpr std::array<int, 5> kZooms{0, 1, 2, 4, 8};

int zoomStep(int zoom) {
    return static_cast<int>(std::distance(kZooms.begin(), std::find(kZooms.begin(), kZooms.end(), zoom)));
}

// A pixel's width and height in units of its narrower side.
QPointF unitsOf(ham::PixelAspect aspect) {
    const double narrower = std::max(1, std::min(aspect.x, aspect.y));
    return {std::max(1, aspect.x) / narrower, std::max(1, aspect.y) / narrower};
}

QPointF divided(QPointF a, QPointF b) {
    return {a.x() / b.x(), a.y() / b.y()};
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);  // the keys belong to the window
    // The view is a plain surface on the window, with no background of its own.
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);  // the pixel under the pointer, in the caption
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    picture_.caption = QStringLiteral("Picture");
}

void PictureView::setPicture(const QImage& picture, ham::PixelAspect aspect) {
    picture_ = {picture, aspect, picture_.caption, {}, {}};
    result_ = {};
    previous_ = {};
    errorMap_ = {};
    showing_ = Showing::Picture;
    sideBySide_ = held_ = dragging_ = captioned_ = false;
    updateScrollRanges();
    viewport()->update();
    emit shownChanged();
}

void PictureView::replacePicture(const QImage& picture, ham::PixelAspect aspect) {
    picture_ = {picture, aspect, picture_.caption, {}, {}};
    updateScrollRanges();
    viewport()->update();
}

void PictureView::setResult(const QImage& result, const QString& description, ham::PixelAspect aspect,
                            const QImage& errorMap, std::vector<float> distances) {
    if (hasResult()) {
        previous_ = {result_.image, result_.aspect, QStringLiteral("Previous result: ") + description_, {}, {}};
    }
    result_ = {result, aspect, QStringLiteral("Result: ") + description, {}, {}};
    description_ = description;
    errorMap_ = {};
    setErrorMap(errorMap, std::move(distances));
    if ((showing_ == Showing::PreviousResult && !hasPreviousResult()) ||
        (showing_ == Showing::ErrorMap && !hasErrorMap())) {
        showing_ = Showing::Result;
    }
    updateScrollRanges();
    viewport()->update();
    emit shownChanged();
}

void PictureView::setErrorMap(const QImage& errorMap, std::vector<float> distances) {
    const QImage& result = result_.image;
    if (result.isNull() || errorMap.size() != result.size() ||
        distances.size() != std::size_t(result.width()) * std::size_t(result.height())) {
        return;
    }
    errorMap_ = Layer{errorMap, result_.aspect, QStringLiteral("Error map (butteraugli: %1)").arg(errorMapScale()),
                      std::move(distances), {}};
    viewport()->update();
    emit shownChanged();
}

void PictureView::panBy(QPoint steps) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + steps.x() * std::max(1, viewport()->width() / 10));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + steps.y() * std::max(1, viewport()->height() / 10));
}

void PictureView::panToCorner(bool bottomRight) {
    horizontalScrollBar()->setValue(bottomRight ? horizontalScrollBar()->maximum() : 0);
    verticalScrollBar()->setValue(bottomRight ? verticalScrollBar()->maximum() : 0);
}

PictureView::Shown PictureView::shown() const {
    if (!hasResult()) {
        return Shown::Picture;
    }
    if (sideBySide_) {
        return Shown::SideBySide;
    }
    if (held_) {
        return showing_ == Showing::Picture ? Shown::Result : Shown::Picture;
    }
    switch (showing_) {
    case Showing::Result: return Shown::Result;
    case Showing::PreviousResult: return Shown::PreviousResult;
    case Showing::ErrorMap: return Shown::ErrorMap;
    default: return Shown::Picture;
    }
}

// Every change of what is shown is captioned from then on, so that it is always evident.
void PictureView::changeShown(const std::function<void()>& change) {
    if (!hasResult()) {
        return;
    }
    change();
    captioned_ = true;
    viewport()->update();
    emit shownChanged();
}

void PictureView::showResult(bool result) {
    changeShown([this, result] {
        showing_ = result ? Showing::Result : Showing::Picture;
        sideBySide_ = false;
    });
}

void PictureView::flip() {
    showResult(shown() != Shown::Result);
}

void PictureView::flipPrevious() {
    if (hasPreviousResult()) {
        flipWithResult(Showing::PreviousResult, Shown::PreviousResult);
    }
}

void PictureView::flipErrorMap() {
    if (hasErrorMap()) {
        flipWithResult(Showing::ErrorMap, Shown::ErrorMap);
    }
}

// The other one alone or the result alone, in turn.
void PictureView::flipWithResult(Showing other, Shown otherShown) {
    changeShown([this, other, otherShown] {
        showing_ = shown() == otherShown ? Showing::Result : other;
        sideBySide_ = false;
    });
}

void PictureView::setSideBySide(bool sideBySide) {
    changeShown([this, sideBySide] { sideBySide_ = sideBySide; });
}

int PictureView::dividerPosition() const {
    return static_cast<int>(std::lround(divider_ * viewport()->width()));
}

QPoint PictureView::offset() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QSizeF PictureView::zoomedSize(const Layer& layer) const {
    const QPointF units = unitsOf(layer.aspect) * std::max(1, zoom_);
    return {layer.image.width() * units.x(), layer.image.height() * units.y()};
}

// Fitted, the frame as large as the view allows in its own shape, centred;
// zoomed, centred where it is smaller than the view and scrolled where larger.
// Corners fall on device pixels, so that blocks of equal size stay equal.
PictureView::Placement PictureView::placementOf(const Layer& layer) const {
    const double ratio = viewport()->devicePixelRatioF();
    const auto onDevicePixel = [ratio](double at) { return std::round(at * ratio) / ratio; };
    const QSizeF room = viewport()->size();
    const QPointF units = unitsOf(layer.aspect);
    if (layer.image.isNull()) {
        return {{}, units};
    }
    if (zoom_ == 0) {
        const double fit = std::min(room.width() / (layer.image.width() * units.x()),
                                    room.height() / (layer.image.height() * units.y()));
        const QPointF scale = units * fit;
        const QSizeF size(layer.image.width() * scale.x(), layer.image.height() * scale.y());
        return {{onDevicePixel((room.width() - size.width()) / 2), onDevicePixel((room.height() - size.height()) / 2)},
                scale};
    }
    const QSizeF size = zoomedSize(layer);
    const auto along = [&](double content, double space, int scrolled) {
        return content > space ? -double(scrolled) : onDevicePixel((space - content) / 2);
    };
    return {{along(size.width(), room.width(), offset().x()), along(size.height(), room.height(), offset().y())},
            units * zoom_};
}

QRectF PictureView::pictureArea() const {
    const Placement at = placementOf(picture_);
    return {at.origin, QSizeF(picture_.image.width() * at.scale.x(), picture_.image.height() * at.scale.y())};
}

void PictureView::setZoom(int zoom) {
    zoomBy(zoomStep(zoom) - zoomStep(zoom_), viewport()->rect().center());
}

void PictureView::zoomBy(int steps, QPoint anchor) {
    const int step = std::clamp(zoomStep(zoom_) + steps, 0, static_cast<int>(kZooms.size()) - 1);
    if (kZooms[static_cast<std::size_t>(step)] == zoom_) {
        return;
    }
    if (picture_.image.isNull()) {
        zoom_ = kZooms[static_cast<std::size_t>(step)];  // the zoom a picture will be shown at
        emit zoomChanged(zoom_);
        return;
    }
    const Placement before = placementOf(picture_);
    const QPointF at = divided(QPointF(anchor) - before.origin, before.scale);
    const QPointF kept(std::clamp(at.x(), 0.0, double(picture_.image.width())),
                       std::clamp(at.y(), 0.0, double(picture_.image.height())));
    zoom_ = kZooms[static_cast<std::size_t>(step)];
    updateScrollRanges();
    // Scrolled to the start, the frame pixel lands here; the scroll bars make up the difference.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    const Placement after = placementOf(picture_);
    const QPointF lands = after.origin + QPointF(kept.x() * after.scale.x(), kept.y() * after.scale.y());
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(lands.x() - anchor.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(lands.y() - anchor.y())));
    viewport()->update();
    emit zoomChanged(zoom_);
}

void PictureView::updateScrollRanges() {
    QSize content = viewport()->size();
    if (zoom_ > 0) {
        content = {};
        for (const Layer* layer : {&picture_, &result_, &previous_, &errorMap_}) {
            const QSizeF size = zoomedSize(*layer);
            content = content.expandedTo(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
        }
    }
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - viewport()->width()));
    verticalScrollBar()->setRange(0, std::max(0, content.height() - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setSingleStep(std::max(1, zoom_) * 8);
    verticalScrollBar()->setSingleStep(std::max(1, zoom_) * 8);
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
}

const PictureView::Layer* PictureView::layerShown() const {
    switch (shown()) {
    case Shown::Result: return &result_;
    case Shown::PreviousResult: return &previous_;
    case Shown::ErrorMap: return &errorMap_;
    default: return &picture_;
    }
}

void PictureView::paintEvent(QPaintEvent*) {
    if (picture_.image.isNull()) {
        return;
    }
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    if (shown() != Shown::SideBySide) {
        const Layer& layer = *layerShown();
        paintLayer(painter, layer);
        paintCaption(painter, layer, Qt::AlignLeft, area);
        return;
    }
    const int split = dividerPosition();
    const QRect left(0, 0, split, area.height());
    const QRect right(split, 0, area.width() - split, area.height());
    painter.setClipRect(left);
    paintLayer(painter, picture_);
    painter.setClipRect(right);
    paintLayer(painter, result_);
    painter.setClipping(false);
    painter.fillRect(QRect(split - 1, 0, 2, area.height()), Qt::white);
    paintCaption(painter, picture_, Qt::AlignLeft, left);
    paintCaption(painter, result_, Qt::AlignRight, right);
}

// A frame pixel that covers a device pixel or more is a sharp block; a frame
// larger than the view is averaged down to the device pixels it covers, once
// for each size of the view.
void PictureView::paintLayer(QPainter& painter, const Layer& layer) const {
    const QImage& image = layer.image;
    if (image.isNull()) {
        return;
    }
    const Placement at = placementOf(layer);
    const double ratio = viewport()->devicePixelRatioF();
    if (std::min(at.scale.x(), at.scale.y()) * ratio < 1) {
        const QSize device(std::max(1, int(std::lround(image.width() * at.scale.x() * ratio))),
                           std::max(1, int(std::lround(image.height() * at.scale.y() * ratio))));
        if (layer.reduced.size() != device) {
            // Pixels of another shape are first repeated into square ones, then averaged.
            const QPointF units = unitsOf(layer.aspect);
            const QImage square =
                units == QPointF(1, 1)
                    ? image
                    : image.scaled(int(std::lround(image.width() * units.x())),
                                   int(std::lround(image.height() * units.y())), Qt::IgnoreAspectRatio,
                                   Qt::FastTransformation);
            layer.reduced = square.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        layer.reduced.setDevicePixelRatio(ratio);
        painter.drawImage(at.origin, layer.reduced);
        return;
    }
    // Only the frame pixels in sight.
    const QSizeF room = viewport()->size();
    const int left = std::max(0, int(std::floor(-at.origin.x() / at.scale.x())));
    const int top = std::max(0, int(std::floor(-at.origin.y() / at.scale.y())));
    const int right = std::min(image.width(), int(std::ceil((room.width() - at.origin.x()) / at.scale.x())));
    const int bottom = std::min(image.height(), int(std::ceil((room.height() - at.origin.y()) / at.scale.y())));
    if (right <= left || bottom <= top) {
        return;
    }
    const QRect source(left, top, right - left, bottom - top);
    const QRectF target(at.origin.x() + left * at.scale.x(), at.origin.y() + top * at.scale.y(),
                        source.width() * at.scale.x(), source.height() * at.scale.y());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image, source);
}

std::optional<QPoint> PictureView::framePixelAt(const Layer& layer, QPointF at) const {
    if (layer.image.isNull()) {
        return std::nullopt;
    }
    const Placement placement = placementOf(layer);
    const QPointF pixel = divided(at - placement.origin, placement.scale);
    const QPoint frame(int(std::floor(pixel.x())), int(std::floor(pixel.y())));
    return layer.image.rect().contains(frame) ? std::optional(frame) : std::nullopt;
}

// Zoomed in, the caption also gives the frame pixel under the pointer and its
// colour, or on an error map the distance there, on a line of its own.
QString PictureView::captionOf(const Layer& layer) const {
    if (zoom_ > 0 && pointer_) {
        if (const std::optional<QPoint> pixel = framePixelAt(layer, *pointer_)) {
            const std::size_t at = static_cast<std::size_t>(pixel->y()) * static_cast<std::size_t>(layer.image.width()) +
                                   static_cast<std::size_t>(pixel->x());
            const QString value = layer.values.empty() ? QColor(layer.image.pixel(*pixel)).name().toUpper()
                                                       : QString::number(layer.values[at], 'f', 2);
            return QStringLiteral("%1\nx %2, y %3: %4").arg(layer.caption).arg(pixel->x()).arg(pixel->y()).arg(value);
        }
    }
    return layer.caption;
}

QString PictureView::caption() const {
    if (picture_.image.isNull()) {
        return {};
    }
    const Layer& layer = shown() == Shown::SideBySide ? picture_ : *layerShown();
    const QString text = captionOf(layer);
    const bool alone = &layer == &picture_ && !captioned_ && text == layer.caption;
    return alone ? QString() : text;
}

void PictureView::paintCaption(QPainter& painter, const Layer& layer, Qt::Alignment corner, const QRect& area) const {
    const QString full = captionOf(layer);
    // The picture shown alone has no caption until something else has been shown or the pointer reads it.
    if (&layer == &picture_ && !captioned_ && full == layer.caption) {
        return;
    }
    constexpr int kMargin = 4, kPadding = 3;
    // Lines wrap where the view is too narrow for them, so that nothing is cut.
    const QString& text = full;
    const int widest = std::max(1, area.width() - 2 * (kMargin + kPadding));
    const QRect textBox = painter.fontMetrics()
                              .boundingRect(QRect(0, 0, widest, 1 << 16), Qt::AlignLeft | Qt::TextWordWrap, text)
                              .adjusted(-kPadding, -kPadding, kPadding, kPadding);
    QRect box(QPoint(0, 0), textBox.size());
    box.moveTop(area.top() + kMargin);
    if (corner & Qt::AlignRight) {
        box.moveRight(area.right() - kMargin);
    } else {
        box.moveLeft(area.left() + kMargin);
    }
    painter.fillRect(box, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(box.adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignLeft | Qt::TextWordWrap, text);
}

bool PictureView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave && pointer_) {
        pointer_.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        panning_ = true;
        panFrom_ = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::LeftButton && hasResult()) {
        if (sideBySide_) {
            dragging_ = true;
            mouseMoveEvent(event);
        } else {
            changeShown([this] { held_ = true; });
        }
    } else {
        QAbstractScrollArea::mousePressEvent(event);
    }
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position();
    if (panning_) {
        const QPoint moved = event->position().toPoint() - panFrom_;
        panFrom_ = event->position().toPoint();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    } else if (dragging_ && viewport()->width() > 0) {
        divider_ = std::clamp(event->position().x() / viewport()->width(), 0.0, 1.0);
        viewport()->update();
    } else if (zoom_ > 0) {
        viewport()->update();  // the caption follows the pointer
    }
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton && panning_) {
        panning_ = false;
        viewport()->unsetCursor();
    } else if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        if (held_) {
            changeShown([this] { held_ = false; });
        }
    }
}

// With Ctrl the wheel zooms about the pointer; without, it scrolls the zoomed
// view. Either way it stays with the view: the window around it never scrolls.
void PictureView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        event->accept();
        return;
    }
    wheelSteps_ += event->angleDelta().y();
    const int steps = wheelSteps_ / QWheelEvent::DefaultDeltasPerStep;
    wheelSteps_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) {
        zoomBy(steps, event->position().toPoint());
    }
    event->accept();
}

}  // namespace hamconv
