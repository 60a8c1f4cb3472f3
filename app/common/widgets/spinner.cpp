/*
 * Paints a 270-degree arc that a 30 ms timer turns 10 degrees per tick, a full turn in 36 ticks.
 */
#include "common/widgets/spinner.h"

#include <QPainter>
#include <QTimer>

namespace velmora {

Spinner::Spinner(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingSpinner"));
    setFixedSize(36, 36);
    auto *t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 10) % 360;
        update();
    });
    t->start(30);
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0xFF0071FF), 3.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt takes sixteenths of a degree, counter-clockwise when positive, so the negated angle turns
    // clockwise.
    p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
}

} // namespace velmora
