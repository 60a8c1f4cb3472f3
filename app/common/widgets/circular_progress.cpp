/*
 * Draws a small ring whose arc shows a share of work done: setValue stores the held share and asks
 * for a repaint, and paintEvent draws from it.
 */
#include "common/widgets/circular_progress.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
constexpr int kSize = 16;
constexpr double kStroke = 2.5;
} // namespace

CircularProgress::CircularProgress(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("circularProgress"));
    setFixedSize(kSize, kSize);
    // Part of whatever holds it: a click goes to the button below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CircularProgress::setValue(double value) {
    // NaN is caught first: std::clamp would let it through, and it would never compare equal
    // below.
    const double held = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (held == value_) return;
    value_ = held;
    update();
}

void CircularProgress::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so the inset is half the stroke plus 0.5: 1.75 a side leaves
    // a ring 12.5 wide.
    const QRectF ring =
        QRectF(rect()).adjusted(kStroke / 2 + 0.5, kStroke / 2 + 0.5, -kStroke / 2 - 0.5, -kStroke / 2 - 0.5);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.18);
    p.setPen(QPen(track, kStroke));
    p.drawEllipse(ring);
    if (value_ <= 0) return;
    // A value of 0.25 gives a span of -1440, a quarter turn clockwise from the top.
    p.setPen(QPen(palette().color(QPalette::Highlight), kStroke, Qt::SolidLine, Qt::FlatCap));
    // Qt's angles run counter-clockwise from three o'clock, in 1/16 degree.
    p.drawArc(ring, 90 * 16, -int(std::lround(value_ * 360 * 16)));
}

} // namespace velmora
