/*
 * Paints a session's picture over the widget's whole area and repaints when the image or canvas
 * model reports a change; both models are held weakly, so the view may outlive them.
 */
#include "desktop/widgets/session_image_view.h"

#include <QPainter>

namespace velmora {

SessionImageView::SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent)
    : QWidget(parent), image_(&image), canvas_(&canvas) {
    // Every pixel is painted here; no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&image, &ImageModel::changed, this, qOverload<>(&QWidget::update));
    connect(&canvas, &CanvasModel::changed, this, qOverload<>(&QWidget::update));
}

void SessionImageView::setSmooth(bool smooth) {
    if (smooth == smooth_) return;
    smooth_ = smooth;
    update();
}

void SessionImageView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRectF view = rect();
    // With background erasing turned off, the area must still be filled when a model is gone.
    if (!image_ || !canvas_) {
        painter.fillRect(view, background_);
        return;
    }
    paintDisplayImage(painter, image_->image(), view, canvas_->x(), canvas_->y(), canvas_->scale(), smooth_,
                      background_);
}

} // namespace velmora
