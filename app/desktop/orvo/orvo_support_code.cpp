/*
 * Paints a small pill-shaped tag, a dot and a label in one tone over a faint tint of it, at a
 * fixed size measured from the label's text.
 */
#include "desktop/orvo/orvo_support_code.h"

#include "desktop/orvo/orvo_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

OrvoTag::OrvoTag(QString label, QColor baseTone, QWidget *parent)
    : QWidget(parent), label_(std::move(label)), base_(baseTone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
}

QColor OrvoTag::color() const { return orvoTone(this, base_); }

// The width mirrors paintEvent: the dot spans 8 to 16, a gap of 6 puts the text at 22, and 10
// remain after it. Change both together.
QSize OrvoTag::sizeHint() const {
    const QFontMetrics fm(font());
    return {8 + 8 + 6 + fm.horizontalAdvance(label_) + 10, fm.height() + 8};
}

void OrvoTag::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    QColor back = c;
    back.setAlphaF(0.12);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(pill, back);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, height() / 2.0), 4, 4);
    p.setPen(c);
    p.drawText(rect().adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

} // namespace velmora
