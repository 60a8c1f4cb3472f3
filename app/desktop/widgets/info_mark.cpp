/*
 * Paints a ring with a dot and a stem inside it, in the palette's text colour, on a square as high
 * as a line of the widget's font, so the mark grows with the font and follows the look.
 */
#include "desktop/widgets/info_mark.h"

#include <QPainter>

namespace velmora {

InfoMark::InfoMark(QWidget *parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

QSize InfoMark::sizeHint() const {
    // As wide and as high as a line of the widget's text.
    const int side = fontMetrics().height();
    return {side, side};
}

void InfoMark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const qreal side = qMin(width(), height()) * 0.8;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    const qreal stroke = qMax<qreal>(1.0, side / 14);
    p.setPen(QPen(ink, stroke));
    p.setBrush(Qt::NoBrush);
    // The pen straddles its path, so half the stroke is taken off each edge to keep the ring
    // inside the square: a side of 28 gives a stroke of 2 and an inset of 1.
    p.drawEllipse(circle.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    // The letter: a dot over a stem.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const qreal cx = circle.center().x();
    const qreal unit = side / 12;
    p.drawEllipse(QPointF(cx, circle.top() + 3.6 * unit), 0.95 * unit, 0.95 * unit);
    p.drawRoundedRect(QRectF(cx - 0.85 * unit, circle.top() + 5.3 * unit, 1.7 * unit, 4.2 * unit), 0.4 * unit,
                      0.4 * unit);
}

} // namespace velmora
