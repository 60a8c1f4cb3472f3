/*
 * Lets the user choose a colour from a fixed palette or from a hue and saturation wheel. The wheel
 * turns mouse positions into colours and sends them as picked; palette buttons and wheel both end
 * in setColor, which keeps the colour and tints the swatch. Painting and hit testing in the wheel
 * use the same centre, radius and direction of angle, so a change to one needs the same change in
 * the other.
 */
#include "desktop/widgets/color_picker.h"

#include "common/ui_services.h"

#include <QConicalGradient>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmora {

const QList<QColor> &ColorPicker::primaryColors() {
    static const QList<QColor> colors{QColor(0xF44336), QColor(0xE91E63), QColor(0x9C27B0), QColor(0x673AB7),
                                      QColor(0x3F51B5), QColor(0x2196F3), QColor(0x03A9F4), QColor(0x00BCD4),
                                      QColor(0x009688), QColor(0x4CAF50), QColor(0x8BC34A), QColor(0xCDDC39),
                                      QColor(0xFFEB3B), QColor(0xFFC107), QColor(0xFF9800), QColor(0xFF5722),
                                      QColor(0x795548), QColor(0x9E9E9E), QColor(0x607D8B), QColor(QRgb(0x000000))};
    return colors;
}

ColorWheel::ColorWheel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("colorWheel"));
    setMinimumSize(160, 160);
    setCursor(Qt::CrossCursor);
}

// Angle gives the hue and distance from the centre the saturation, at full brightness. In a 164 by
// 164 widget the radius is 80 and the centre (82, 82): the point (82, 42) lies 40 above it, so the
// angle is 90 degrees, the hue 0.25 and the saturation 0.5.
std::optional<QColor> ColorWheel::colorAt(QPointF pos) const {
    const double radius = std::min(width(), height()) / 2.0 - 2;
    const QPointF d = pos - QPointF(width() / 2.0, height() / 2.0);
    const double distance = std::hypot(d.x(), d.y());
    // A widget too small for a disc has a radius of zero or less; leaving here also avoids the
    // division by it below.
    if (distance > radius || radius <= 0) return std::nullopt;
    // Hue counter-clockwise from the right, as the conical gradient paints it.
    double angle = std::atan2(-d.y(), d.x()) * 180.0 / std::numbers::pi;
    if (angle < 0) angle += 360.0;
    // A tiny negative angle can round to exactly 360 after the addition; fmod brings it back to 0.
    return QColor::fromHsvF(float(std::fmod(angle, 360.0) / 360.0), float(distance / radius), 1.0f);
}

void ColorWheel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(width(), height()) / 2.0 - 2;
    const QPointF centre(width() / 2.0, height() / 2.0);
    QConicalGradient hues(centre, 0);
    // Seven stops lie 60 degrees apart. The modulo gives the last one the hue of the first, so the
    // circle closes without a seam.
    for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsvF(float(i % 6) / 6.0f, 1.0f, 1.0f));
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawEllipse(centre, radius, radius);
    // White fades out towards the rim over the full hues. At half the radius it covers half, which
    // matches the saturation of 0.5 that colorAt gives there.
    QRadialGradient white(centre, radius);
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(white);
    p.drawEllipse(centre, radius, radius);
}

void ColorWheel::mousePressEvent(QMouseEvent *event) {
    if (auto c = colorAt(event->position())) emit picked(*c);
}

void ColorWheel::mouseMoveEvent(QMouseEvent *event) {
    // Dragging outside the disc sends nothing, so the last colour inside it stays chosen.
    if (event->buttons() & Qt::LeftButton)
        if (auto c = colorAt(event->position())) emit picked(*c);
}

ColorPicker::ColorPicker(const UiServices &services, QColor start, QWidget *parent) : QWidget(parent), color_(start) {
    setObjectName(QStringLiteral("colorPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("colorPickerTabs"));

    auto *grid = new QWidget(tabs_);
    grid->setObjectName(QStringLiteral("primaryColors"));
    auto *cells = new QGridLayout(grid);
    cells->setSpacing(6);
    int index = 0;
    for (const QColor &c : primaryColors()) {
        auto *cell = new QToolButton(grid);
        cell->setObjectName(QStringLiteral("primaryColor"));
        cell->setProperty("color", c);
        cell->setFixedSize(32, 32);
        cell->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: none; border-radius: 16px; }").arg(c.name()));
        connect(cell, &QToolButton::clicked, this, [this, c] { setColor(c); });
        // Five cells to a row: index 7 lands in row 1, column 2.
        cells->addWidget(cell, index / 5, index % 5);
        ++index;
    }
    tabs_->addTab(grid, services.tr(QStringLiteral("Primary Color")));

    auto *wheel = new ColorWheel(tabs_);
    connect(wheel, &ColorWheel::picked, this, &ColorPicker::setColor);
    tabs_->addTab(wheel, services.tr(QStringLiteral("HSV Color")));
    column->addWidget(tabs_);

    swatch_ = new QWidget(this);
    swatch_->setObjectName(QStringLiteral("colorSwatch"));
    swatch_->setFixedHeight(24);
    column->addWidget(swatch_);
    // Must come after swatch_ is made, since setColor styles it. It also makes the start colour
    // opaque, which the initializer alone does not.
    setColor(start);
}

void ColorPicker::setColor(const QColor &color) {
    color_ = color;
    // Transparency is dropped, so the kept colour matches the swatch, whose style uses the name
    // without alpha.
    color_.setAlpha(255);
    swatch_->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(color_.name()));
}

} // namespace velmora
