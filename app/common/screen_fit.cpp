/*
 * Fits a window by picking a screen, shrinking the content and then clamping the position, in that
 * order because the position's limits depend on the final size.
 */
#include "common/screen_fit.h"

#include <QWidget>

#include <algorithm>

namespace velmora {

QRectF fitIntoScreens(const QRectF &frame, const QList<ScreenInfo> &screens, const QMarginsF &decoration) {
    if (screens.isEmpty()) return frame;
    const QRectF outer(frame.topLeft(), frame.size().grownBy(decoration));
    const ScreenInfo *best = &screens.front();
    double bestArea = 0;
    for (const ScreenInfo &s : screens) {
        const QRectF common = s.visibleFrame.intersected(outer);
        const double area = common.isValid() ? common.width() * common.height() : 0;
        // The strict comparison keeps the earlier screen on a tie, and the first when all areas
        // are 0.
        if (area > bestArea) best = &s, bestArea = area;
    }
    const QRectF area = best->visibleFrame;
    const QSizeF room = area.size().shrunkBy(decoration).expandedTo(QSizeF(1, 1));
    const QSizeF size = frame.size().boundedTo(room);
    const QSizeF whole = size.grownBy(decoration);
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires.
    // On an area 0 to 1920, a whole width of 804 moves x from 1500 to 1116.
    const double x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() - whole.width()));
    const double y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() - whole.height()));
    return {QPointF(x, y), size};
}

QMarginsF decorationOf(const QWidget *window) {
    if (!window || !window->isVisible()) return {};
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    // Subtracting like edges cancels QRect's inclusive right and bottom.
    return QMarginsF(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
}

} // namespace velmora
