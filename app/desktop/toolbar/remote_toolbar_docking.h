// Where the floating toolbar docks: the edge of the page it sits on and its
// position along that edge (0 = start, 1 = end), the geometry that turns
// both into a place on the page, the reading of the stored texts, and the
// per-window cache that places a rebuilt toolbar without a core round trip.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace velmora {

class AppInstance;

// In this order: the nearest-edge search tries them so, and a tie goes to
// the earlier one.
enum class ToolbarEdge { top, right, bottom, left };

inline bool isHorizontalEdge(ToolbarEdge e) { return e == ToolbarEdge::top || e == ToolbarEdge::bottom; }

// "top", "right", "bottom" or "left".
QString toolbarEdgeName(ToolbarEdge edge);
// Those names give their edges; any other text gives top.
ToolbarEdge parseToolbarEdge(const QString &text);

// A stored number: finite values only ("nan" and "inf" are unreadable too).
std::optional<double> parseToolbarNumber(const QString &text);
// A fraction as the shortest decimal text that reads back to the same
// value, always with a decimal point ("0.5", "0.25", "1.0").
QString toolbarFractionText(double value);
// Raised to lower, then lowered to upper. Unlike std::clamp it is defined
// for bounds in the wrong order (upper wins then).
double clampToolbarFraction(double value, double lower, double upper);

// The alignment of the toolbar inside the page, -1 = left or top border,
// 1 = right or bottom border, with x = 2 * fraction - 1 along the edge.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The (lower, upper) fraction bounds on an edge: the drag bounds on the top
// and bottom edges, (0, 1) on the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight);
// The toolbar's size turned for the edge: long side along it. Absent: 360 x 40.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
// The stored fraction text to use: frac with multi-edge docking (drag-x on
// the top edge when frac is empty), drag-x without; else "0.5".
QString toolbarRawFraction(ToolbarEdge edge, const QString &dragX, bool multiEdge, const QString &fracText);
// The top-left corner of a toolbar of the size placed at fraction on edge.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction);
// The fraction of a drag along an edge: the pointer coordinate p less the
// grab distance g over the room the toolbar has, held to the bounds; 0.5
// (held to the bounds) when the toolbar is as long as the window or longer.
double fractionForAlignedDrag(double p, double g, double lower, double extent, double upper, double length);
// The edge a drag at pos would land on. Off multi-edge docking, current.
// The previewed edge keeps a 50-pixel advantage, so it stays until another
// edge is clearly nearer; ties go to the earlier edge.
ToolbarEdge nearestToolbarEdge(QPointF pos, QSizeF window, bool multiEdge, ToolbarEdge current,
                               std::optional<ToolbarEdge> preview);

// The last docking of one session.
struct ToolbarDockingOptions {
    ToolbarEdge edge = ToolbarEdge::top;
    double fraction = 0.5;
    bool multiEdge = false;
};

// The dockings of the window's sessions, by session id text; lives as long
// as the window and is never cleared.
struct ToolbarDockingCache {
    std::map<QString, ToolbarDockingOptions> bySession;
    static ToolbarDockingCache &of(AppInstance &app);
    std::optional<ToolbarDockingOptions> find(const QString &sessionId) const;
    void put(const QString &sessionId, ToolbarDockingOptions options) { bySession[sessionId] = options; }
};

} // namespace velmora
