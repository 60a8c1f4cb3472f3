// The tag dots of a peer card: one dot per tag colour, running leftwards
// from an anchor, each dot but the leftmost cut into a crescent so that it
// never covers its left neighbour.
#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace velmora {

class TagPainter {
public:
    // The first colour ends up leftmost.
    TagPainter(const QList<QColor> &colors, double radius);

    double radius() const { return radius_; }
    // The colours from the anchor leftwards (the given list reversed).
    const QList<QColor> &colors() const { return colors_; }

    // Paints leftwards and downwards from origin; it has no size of its own.
    void paint(QPainter &painter, QPointF origin) const;

    // The part of the circle at centre outside the same circle moved radius
    // to the left: one path, two arcs, filled even-odd.
    static QPainterPath crescent(QPointF centre, double radius);

private:
    QList<QColor> colors_;
    double radius_;
};

} // namespace velmora
