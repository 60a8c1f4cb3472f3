// A divider the user drags to resize list columns.
#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

// A thin line that reports horizontal drags (to resize list columns).
class DraggableDivider : public QWidget {
    Q_OBJECT
public:
    DraggableDivider(std::function<void(double dx)> onMove, QColor color = {}, int thickness = 1,
                     QMargins padding = {4, 0, 4, 0}, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> onMove_;
    QColor color_;
    int thickness_;
    QMargins padding_;
    std::optional<double> lastX_;
};

} // namespace velmora
