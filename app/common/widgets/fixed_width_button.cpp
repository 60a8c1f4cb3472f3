/*
 * Paints a button of constant width for white text on a dark or coloured ground, shrinking the
 * label's font until the translated text fits. The size is worked out again at each paint, so a
 * changed text needs no extra step.
 */
#include "common/widgets/fixed_width_button.h"

#include "common/widgets/live_text.h"

#include <QEnterEvent>
#include <QPainter>

namespace velmora {

FixedWidthButton::FixedWidthButton(const UiServices &services, const QString &textKey, std::function<void()> onTap,
                                   QWidget *parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("fixedWidthButton"));
    liveText(services, this, textKey);
    setFixedWidth(150);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap) onTap();
    });
}

int FixedWidthButton::labelPixelSize() const {
    // 150 less 8 of padding on both sides and 2 more leaves 132 pixels for the text.
    const int room = 150 - 2 * 8 - 2;
    for (int px = 20; px > 12; --px) {
        QFont f = font();
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text()) <= room) return px;
    }
    // The smallest size is returned without measuring, so a very long label can still be wider
    // than the room.
    return 12;
}

QSize FixedWidthButton::sizeHint() const {
    QFont f = font();
    // Always the largest font size, so the height does not depend on how long the label is.
    f.setPixelSize(20);
    return {150, QFontMetrics(f).height() + 2 * 8};
}

void FixedWidthButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isDown()) {
        p.setPen(QPen(QColor(0xFF0071FF), 1));
        p.setBrush(QColor(0xFF0071FF));
    } else {
        p.setPen(QPen(hovered_ ? QColor(0xFF9E9E9E) : QColor(Qt::white), 1));
        p.setBrush(Qt::NoBrush);
    }
    p.drawRoundedRect(r, 10, 10);
    QFont f = font();
    f.setPixelSize(labelPixelSize());
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void FixedWidthButton::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FixedWidthButton::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace velmora
