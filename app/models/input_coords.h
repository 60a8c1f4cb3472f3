// Pointer coordinates: from a position in the session view to a point on
// the peer's screen. The geometry records are the ones windows exchange so
// that a drag can leave one remote window for another.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "models/remote_window_coords.h"

#include <optional>

namespace velmora {

// ScrollStyle, CanvasCoords and RemoteWindowCoords: the geometry records
// windows exchange (models/remote_window_coords.h).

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
