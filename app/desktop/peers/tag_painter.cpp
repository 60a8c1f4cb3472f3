#include "desktop/peers/tag_painter.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

TagPainter::TagPainter(const QList<QColor> &colors, double radius) : colors_(colors), radius_(radius) {
    std::reverse(colors_.begin(), colors_.end());
}

QPainterPath TagPainter::crescent(QPointF centre, double radius) {
    const QRectF own(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const QRectF cut = own.translated(-radius, 0);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // Qt counts angles counter-clockwise; these arcs run clockwise on screen
    // from the upper to the lower meeting point of the two circles.
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    path.arcMoveTo(cut, -300);
    path.arcTo(cut, -300, -120);
    return path;
}

void TagPainter::paint(QPainter &painter, QPointF origin) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < colors_.size(); ++i) {
        const QPointF centre = origin + QPointF(-(i + 1) * (radius_ + 1), radius_);
        painter.setBrush(colors_[i]);
        if (i == colors_.size() - 1) painter.drawEllipse(centre, radius_, radius_);
        else painter.drawPath(crescent(centre, radius_));
    }
    painter.restore();
}

} // namespace velmora
