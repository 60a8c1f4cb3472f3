// Pointer coordinates: from a position in the session view to a point on
// the peer's screen. The geometry records are the ones windows exchange so
// that a drag can leave one remote window for another.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace velmora {

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };

// A snapshot of the canvas that shows the remote image.
struct CanvasCoords {
    double x = 0;      // offset of the painted image in the view
    double y = 0;
    double scale = 1;  // peer pixels to logical pixels
    double scrollX = 0; // scroll offset / scaled image extent
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size;       // the view's size
};

// Another remote window's geometry, as the main window reports it.
struct RemoteWindowCoords {
    QRectF windowRect; // that window's frame on the screen
    CanvasCoords canvas;
    QRectF remoteRect; // its remote display rectangle
    QPointF relativeOffset; // windowRect's top-left minus this window's frame top-left
};

namespace pointer {

inline const QString kDeviceMouse = QStringLiteral("mouse");
inline const QString kDeviceTouch = QStringLiteral("touch");

// Snaps a point that lies at most 5 peer pixels outside the remote
// rectangle onto its edge and tests it. `pointerEvent` is true for pointer
// events and false for the cursor model's pan (which clamps instead).
std::optional<QPointF> getPointInRemoteRect(bool pointerEvent, const QString &peerPlatform, const QString &device,
                                            const QString &eventType, const QRectF &rect, int buttons, QPointF p);

// The point moved onto the strictly nearest edge of the rectangle.
QPointF setNearestEdge(const QRectF &rect, QPointF p);

// The first window whose frame (relative to ours) contains the point.
const RemoteWindowCoords *findRemoteCoords(const QList<RemoteWindowCoords> &windows, QPointF p);

// A canvas-view position to a peer point; nothing without a rectangle or
// when the point may not be sent.
std::optional<QPointF> viewToPeer(const CanvasCoords &canvas, const std::optional<QRectF> &rect, QPointF viewPos,
                                  const QString &peerPlatform, const QString &device, const QString &eventType,
                                  int buttons, bool onExit);

} // namespace pointer

} // namespace velmora
