// Picks a colour in one of two ways, each on a tab of its own: a grid of
// primary colours, or a wheel of hue (around) and saturation (outwards) at
// full value. The chosen colour shows in a swatch below.
#pragma once

#include <QColor>
#include <QList>

#include <QWidget>
#include <optional>

class QTabWidget;

namespace velmora {

struct UiServices;

class ColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheel(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {180, 180}; }
    // The colour at a point of the wheel; none outside it.
    std::optional<QColor> colorAt(QPointF pos) const;

signals:
    void picked(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};

class ColorPicker : public QWidget {
    Q_OBJECT
public:
    ColorPicker(const UiServices &services, QColor start, QWidget *parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor &color);
    QTabWidget *tabs() const { return tabs_; }

    // The primary colours of the grid, in order.
    static const QList<QColor> &primaryColors();

private:
    QColor color_;
    QTabWidget *tabs_;
    QWidget *swatch_;
};

} // namespace velmora
