/*
 * Draws a thin vertical line and reports how far the mouse drags it sideways. It does not move
 * itself: the callback gets each step in pixels and decides what to resize.
 */
#include "common/widgets/draggable_divider.h"

#include <QMouseEvent>
#include <QPainter>

namespace velmora {

DraggableDivider::DraggableDivider(std::function<void(double)> onMove, QColor color, int thickness, QMargins padding,
                                   QWidget *parent)
    : QWidget(parent), onMove_(std::move(onMove)), color_(color), thickness_(thickness), padding_(padding) {
    setObjectName(QStringLiteral("draggableDivider"));
    setCursor(Qt::SizeHorCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

// With the default padding and thickness this is 4 + 1 + 4 = 9 pixels wide, and the fixed
// horizontal policy keeps it so.
QSize DraggableDivider::sizeHint() const { return {padding_.left() + thickness_ + padding_.right(), 20}; }

void DraggableDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor c = color_.isValid() ? color_ : palette().color(QPalette::Mid);
    p.fillRect(QRect(padding_.left(), padding_.top(), 1, height() - padding_.top() - padding_.bottom()), c);
}

void DraggableDivider::mousePressEvent(QMouseEvent *e) {
    lastX_ = e->globalPosition().x();
    e->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent *e) {
    if (!lastX_ || !(e->buttons() & Qt::LeftButton)) return;
    // Measured on the screen, since the divider itself may shift when the callback resizes its
    // neighbours.
    const double dx = e->globalPosition().x() - *lastX_;
    lastX_ = e->globalPosition().x();
    if (onMove_ && dx != 0) onMove_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent *) { lastX_.reset(); }

} // namespace velmora
