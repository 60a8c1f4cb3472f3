/*
 * Draws an icon button that spins a full turn per click and passes clicks and hover changes to two
 * callbacks, either of which may be empty. A click starts a 200 ms animation, its value goes into
 * angle_, and the repaint it asks for draws the icon at that angle.
 */
#include "common/widgets/animated_rotation_button.h"

#include "common/widgets/svg_icon.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace velmora {

namespace {

const QByteArray kRefresh =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M19 12a7 7 0 1 1-2.05-4.95" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/><path d="M19 4v4.5h-4.5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

} // namespace

AnimatedRotationButton::AnimatedRotationButton(std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QIcon icon, QString tooltip, QWidget *parent)
    : QToolButton(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)),
      animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("animatedRotationButton"));
    setIcon(icon.isNull() ? svgIcon(kRefresh, QColor(0xFF0071FF)) : icon);
    setToolTip(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    animation_->setDuration(200);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        angle_ = v.toDouble();
        update();
    });
    connect(this, &QToolButton::clicked, this, [this] {
        ++turns_;
        animation_->stop();
        // A click during a turn goes on from the angle reached instead of jumping back. A second
        // click at 150 degrees runs from 150 to 720 in the same 200 ms, and the icon ends upright
        // because the end is a whole multiple of 360.
        animation_->setStartValue(angle_);
        animation_->setEndValue(360.0 * turns_);
        animation_->start();
        if (onPressed_) onPressed_();
    });
}

void AnimatedRotationButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize is = iconSize();
    // The origin moves to the centre first, so the icon turns about its middle and not about a
    // corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    icon().paint(&p, QRect(QPoint(-is.width() / 2, -is.height() / 2), is));
}

void AnimatedRotationButton::enterEvent(QEnterEvent *event) {
    QToolButton::enterEvent(event);
    if (onHover_) onHover_(true);
}

void AnimatedRotationButton::leaveEvent(QEvent *event) {
    QToolButton::leaveEvent(event);
    if (onHover_) onHover_(false);
}

} // namespace velmora
