/*
 * Draws a fixed-width column that stretches in height, with a rounded, faint border in the
 * palette's text colour.
 */
#include "desktop/peers/side_pane.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

SidePane::SidePane(int width, QWidget *parent) : QWidget(parent) {
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The children stay inside the rounded corners.
    setContentsMargins(1, 4, 1, 4);
}

void SidePane::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel line on whole pixels: a width of 200 is
    // drawn from 0.5 to 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15);
    p.setPen(QPen(border, 1));
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(box, kRadius, kRadius);
}

} // namespace velmora
