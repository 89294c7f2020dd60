#include "ui/picture_view.h"

#include <QMouseEvent>
#include <QPainter>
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

}  // namespace

PictureView::PictureView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);  // the keys belong to the window
    // Unzoomed the view is a plain surface on the window, with no bars and no background of its own.
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void PictureView::setPicture(const QImage& picture) {
    picture_ = picture;
    result_ = QImage();
    resultCaption_.clear();
    showingResult_ = sideBySide_ = held_ = dragging_ = captioned_ = false;
    viewport()->update();
    emit shownChanged();
}

void PictureView::setResult(const QImage& result, const QString& caption) {
    result_ = result;
    resultCaption_ = caption;
    viewport()->update();
    emit shownChanged();
}

PictureView::Shown PictureView::shown() const {
    if (!hasResult()) {
        return Shown::Picture;
    }
    if (sideBySide_) {
        return Shown::SideBySide;
    }
    return showingResult_ != held_ ? Shown::Result : Shown::Picture;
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
        showingResult_ = result;
        sideBySide_ = false;
    });
}

void PictureView::flip() {
    showResult(shown() != Shown::Result);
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

void PictureView::setZoom(int zoom) {
    zoomBy(zoomStep(zoom) - zoomStep(zoom_), viewport()->rect().center());
}

void PictureView::zoomBy(int steps, QPoint anchor) {
    const int step = std::clamp(zoomStep(zoom_) + steps, 0, static_cast<int>(kZooms.size()) - 1);
    if (kZooms[static_cast<std::size_t>(step)] == zoom_ || picture_.isNull()) {
        return;
    }
    // View pixels per frame pixel, across and down: fitted, the frame fills the view.
    const auto scale = [this] {
        return zoom_ == 0 ? QPointF(double(viewport()->width()) / picture_.width(),
                                    double(viewport()->height()) / picture_.height())
                          : QPointF(zoom_, zoom_);
    };
    const QPointF before = scale();
    const QPointF at(std::clamp((anchor.x() + offset().x()) / before.x(), 0.0, double(picture_.width())),
                     std::clamp((anchor.y() + offset().y()) / before.y(), 0.0, double(picture_.height())));
    zoom_ = kZooms[static_cast<std::size_t>(step)];
    updateScrollRanges();
    const QPointF after = scale();
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(at.x() * after.x() - anchor.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(at.y() * after.y() - anchor.y())));
    viewport()->update();
    emit zoomChanged(zoom_);
}

void PictureView::updateScrollRanges() {
    const QSize content = zoom_ == 0 ? viewport()->size() : picture_.size() * zoom_;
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

void PictureView::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    const QString pictureCaption = QStringLiteral("Picture");
    switch (shown()) {
    case Shown::Picture:
        paintImage(painter, picture_);
        if (captioned_) {
            paintCaption(painter, pictureCaption, Qt::AlignLeft, area);
        }
        break;
    case Shown::Result:
        paintImage(painter, result_);
        paintCaption(painter, resultCaption_, Qt::AlignLeft, area);
        break;
    case Shown::SideBySide: {
        const int split = dividerPosition();
        const QRect left(0, 0, split, area.height());
        const QRect right(split, 0, area.width() - split, area.height());
        painter.setClipRect(left);
        paintImage(painter, picture_);
        painter.setClipRect(right);
        paintImage(painter, result_);
        painter.setClipping(false);
        painter.fillRect(QRect(split - 1, 0, 2, area.height()), Qt::white);
        paintCaption(painter, pictureCaption, Qt::AlignLeft, left);
        paintCaption(painter, resultCaption_, Qt::AlignRight, right);
        break;
    }
    }
}

// Fitted, the whole image stretched over the view with smoothing; zoomed in,
// only the frame pixels in sight, each a block of zoom x zoom view pixels.
void PictureView::paintImage(QPainter& painter, const QImage& image) const {
    if (zoom_ == 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(viewport()->rect(), image);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect seen(offset(), viewport()->size());
    const QRect source = QRect(QPoint(seen.left() / zoom_, seen.top() / zoom_),
                               QPoint(seen.right() / zoom_, seen.bottom() / zoom_))
                             .intersected(image.rect());
    const QRect target(source.topLeft() * zoom_ - seen.topLeft(), source.size() * zoom_);
    painter.drawImage(target, image, source);
}

void PictureView::paintCaption(QPainter& painter, const QString& text, Qt::Alignment corner, const QRect& area) const {
    constexpr int kMargin = 4, kPadding = 3;
    const QRect textBox = painter.fontMetrics().boundingRect(text).adjusted(-kPadding, -kPadding, kPadding, kPadding);
    QRect box(QPoint(0, 0), textBox.size());
    box.moveTop(area.top() + kMargin);
    if (corner & Qt::AlignRight) {
        box.moveRight(area.right() - kMargin);
    } else {
        box.moveLeft(area.left() + kMargin);
    }
    painter.fillRect(box, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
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
    if (panning_) {
        const QPoint moved = event->position().toPoint() - panFrom_;
        panFrom_ = event->position().toPoint();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    } else if (dragging_ && viewport()->width() > 0) {
        divider_ = std::clamp(event->position().x() / viewport()->width(), 0.0, 1.0);
        viewport()->update();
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
// view, or the window where the view has nothing left to scroll.
void PictureView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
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
