/*
 * Turns a position in the session view into a point on the peer's screen, or into nothing when the
 * point may not be sent. viewToPeer undoes the canvas offset and scale, adds the rectangle's
 * origin, on exit lets setNearestEdge move the point, and leaves the final test to
 * getPointInRemoteRect. findRemoteCoords stands apart and looks up the window frame that holds a
 * point. The functions work from their arguments alone and keep no state.
 */
#include "models/input_coords.h"

#include <algorithm>

namespace velmora::pointer {

std::optional<QPointF> getPointInRemoteRect(bool pointerEvent, const QString &peerPlatform, const QString &device,
                                            const QString &eventType, const QRectF &rect, int buttons, QPointF p) {
    // Windows peers take the right and bottom edges themselves as valid.
    const bool windows = peerPlatform == QLatin1String("Windows");
    const double left = rect.left();
    const double top = rect.top();
    const double right = windows ? rect.right() : rect.right() - 1;
    const double bottom = windows ? rect.bottom() : rect.bottom() - 1;
    double x = p.x();
    double y = p.y();
    constexpr double kSnap = 5;
    // Snapping comes before the range tests, which see the snapped values: with left at 0, an x of
    // -5 becomes 0 and passes, while -6 stays outside.
    if (x >= left - kSnap && x < left) x = left;
    else if (x > right && x <= right + kSnap) x = right;
    if (y >= top - kSnap && y < top) y = top;
    else if (y > bottom && y <= bottom + kSnap) y = bottom;

    const bool xIn = x >= left && x <= right;
    const bool yIn = y >= top && y <= bottom;
    if (pointerEvent) {
        if (device == kDeviceTouch) return QPointF(x, y);
        if (xIn && yIn) return QPointF(x, y);
        // The release of the left button must reach the peer even outside
        // the display, or the peer would keep dragging.
        if (eventType == QLatin1String("up") && buttons == 1) return QPointF(x, y);
        return std::nullopt;
    }
    // A pan may leave the rectangle on one axis, which is then clamped; a point outside on both
    // axes is dropped.
    if (!xIn && !yIn) return std::nullopt;
    return QPointF(std::clamp(x, left, right), std::clamp(y, top, bottom));
}

QPointF setNearestEdge(const QRectF &rect, QPointF p) {
    // The distances are signed, so a point beyond one edge has a negative distance there and that
    // edge wins. On a tie for the nearest edge no test holds and the point stays as it is.
    const double l = p.x() - rect.left();
    const double r = (rect.right() - 1) - p.x();
    const double t = p.y() - rect.top();
    const double b = (rect.bottom() - 1) - p.y();
    QPointF out = p;
    if (l < r && l < t && l < b) out.setX(rect.left());
    if (r < l && r < t && r < b) out.setX(rect.right() - 1);
    if (t < l && t < r && t < b) out.setY(rect.top());
    if (b < l && b < r && b < t) out.setY(rect.bottom() - 1);
    return out;
}

// The result points into the caller's list, so it is valid only while that list lives unchanged.
// Edges count as inside, and where frames touch or overlap the earlier one wins.
const RemoteWindowCoords *findRemoteCoords(const QList<RemoteWindowCoords> &windows, QPointF p) {
    for (const auto &w : windows) {
        const double dx = w.relativeOffset.x();
        const double dy = w.relativeOffset.y();
        if (p.x() >= dx && p.x() <= dx + w.windowRect.width() && p.y() >= dy && p.y() <= dy + w.windowRect.height())
            return &w;
    }
    return nullptr;
}

std::optional<QPointF> viewToPeer(const CanvasCoords &c, const std::optional<QRectF> &rect, QPointF viewPos,
                                  const QString &peerPlatform, const QString &device, const QString &eventType,
                                  int buttons, bool onExit) {
    if (!rect) return std::nullopt;
    const QRectF &r = *rect;
    if (c.scale == 0) return std::nullopt;
    const double x = viewPos.x();
    const double y = viewPos.y();
    const double w = r.width() * c.scale;
    const double h = r.height() * c.scale;
    double px;
    double py;
    if (c.scrollStyle == ScrollStyle::scrollauto) {
        px = x - c.x;
        py = y - c.y;
    } else {
        // An image narrower than the canvas is centred: 500 scaled pixels in a canvas of 800 leave
        // 150 on each side, so at scrollX 0 a view x of 150 gives 0.
        px = x + w * c.scrollX;
        if (c.size.width() > w) px -= (c.size.width() - w) / 2;
        py = y + h * c.scrollY;
        if (c.size.height() > h) py -= (c.size.height() - h) / 2;
    }
    px /= c.scale;
    py /= c.scale;
    // Scaled down, the last peer pixels are narrower than one logical
    // pixel; near the right or bottom edge reach them anyway.
    if (c.scale > 0 && c.scale < 1) {
        // At scale 0.25 one logical pixel spans four peer pixels, so a is 3, the part a
        // whole-pixel position cannot reach.
        const double a = 1 / c.scale - 1;
        if (c.size.width() - x < 3) px += a;
        if (c.size.height() - y < 3) py += a;
    }
    px += r.left();
    py += r.top();
    QPointF p(px, py);
    if (onExit) p = setNearestEdge(r, p);
    return getPointInRemoteRect(true, peerPlatform, device, eventType, r, buttons, p);
}

} // namespace velmora::pointer
