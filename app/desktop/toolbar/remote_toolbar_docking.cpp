/*
 * Turns a docking edge and a fraction along it into a place for the toolbar, and turns a drag back
 * into an edge and a fraction. Stored text goes through toolbarRawFraction and parseToolbarNumber
 * to become a number, while toolbarFractionText writes one out. The geometry is pure functions
 * over doubles; the only state is the per-session cache kept in the AppInstance registry.
 */
#include "desktop/toolbar/remote_toolbar_docking.h"

#include "platform/app_instance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace velmora {

QString toolbarEdgeName(ToolbarEdge edge) {
    switch (edge) {
    case ToolbarEdge::top:
        return QStringLiteral("top");
    case ToolbarEdge::right:
        return QStringLiteral("right");
    case ToolbarEdge::bottom:
        return QStringLiteral("bottom");
    case ToolbarEdge::left:
        return QStringLiteral("left");
    }
    return QStringLiteral("top");
}

ToolbarEdge parseToolbarEdge(const QString &text) {
    if (text == QLatin1String("right")) return ToolbarEdge::right;
    if (text == QLatin1String("bottom")) return ToolbarEdge::bottom;
    if (text == QLatin1String("left")) return ToolbarEdge::left;
    return ToolbarEdge::top;
}

std::optional<double> parseToolbarNumber(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString toolbarFractionText(double value) {
    char buf[64];
    // Fixed notation keeps small fractions readable ("0.00001", not "1e-05").
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // A value whose fixed form exceeds 64 characters, such as 1e100, makes to_chars fail; the text
    // is then empty and QString::number takes over.
    QString text = QString::fromLatin1(buf, r.ec == std::errc() ? int(r.ptr - buf) : 0);
    if (text.isEmpty()) return QString::number(value);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// The order of the two tests decides reversed bounds: 0.5 with lower 0.7 and upper 0.3 is raised
// to 0.7, then lowered to 0.3. NaN fails both tests and comes back unchanged.
double clampToolbarFraction(double value, double lower, double upper) {
    if (value < lower) value = lower;
    if (value > upper) value = upper;
    return value;
}

QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
    const double x = 2 * fraction - 1;
    switch (edge) {
    case ToolbarEdge::top:
        return {x, -1};
    case ToolbarEdge::right:
        return {1, x};
    case ToolbarEdge::bottom:
        return {x, 1};
    case ToolbarEdge::left:
        return {-1, x};
    }
    return {x, -1};
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight) {
    if (isHorizontalEdge(edge)) return {dragLeft, dragRight};
    return {0.0, 1.0};
}

// Sorting the sides first makes the current orientation irrelevant: 40 x 360 becomes 360 x 40 for
// top and stays as it is for left.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size) {
    const QSizeF s = size.value_or(QSizeF(360, 40));
    const double longer = std::max(s.width(), s.height());
    const double shorter = std::min(s.width(), s.height());
    return isHorizontalEdge(edge) ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

QString toolbarRawFraction(ToolbarEdge edge, const QString &dragX, bool multiEdge, const QString &fracText) {
    if (multiEdge) {
        if (!fracText.isEmpty()) return fracText;
        // Drag-x is a horizontal position, so it stands in for an empty fraction on the top edge
        // alone.
        if (edge == ToolbarEdge::top && !dragX.isEmpty()) return dragX;
        return QStringLiteral("0.5");
    }
    return dragX.isEmpty() ? QStringLiteral("0.5") : dragX;
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction) {
    // The toolbar must already be turned for the edge. A 360-wide toolbar in a 1000-wide window
    // has 640 to move in, so fraction 0.25 on top gives x = 160.
    const double dW = window.width() - toolbar.width();
    const double dH = window.height() - toolbar.height();
    switch (edge) {
    case ToolbarEdge::top:
        return {dW * fraction, 0};
    case ToolbarEdge::right:
        return {dW, dH * fraction};
    case ToolbarEdge::bottom:
        return {dW * fraction, dH};
    case ToolbarEdge::left:
        return {0, dH * fraction};
    }
    return {dW * fraction, 0};
}

double fractionForAlignedDrag(double p, double g, double lower, double extent, double upper, double length) {
    const double room = extent - length;
    // Reverses toolbarOffsetForEdge along one axis: p 420, g 100, extent 1000 and length 360 give
    // 320 / 640 = 0.5. The test prevents division by zero and a negative room that would reverse
    // the drag.
    const double raw = room > 0 ? (p - g) / room : 0.5;
    return clampToolbarFraction(raw, lower, upper);
}

ToolbarEdge nearestToolbarEdge(QPointF pos, QSizeF window, bool multiEdge, ToolbarEdge current,
                               std::optional<ToolbarEdge> preview) {
    if (!multiEdge) return current;
    constexpr double kStickiness = 50;
    const ToolbarEdge order[] = {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left};
    // Must stay in step with order, since both are read with the same index.
    const double distances[] = {pos.y(), window.width() - pos.x(), window.height() - pos.y(), pos.x()};
    ToolbarEdge best = ToolbarEdge::top;
    double bestDistance = 0;
    for (int i = 0; i < 4; ++i) {
        double d = distances[i];
        // With right previewed, a pointer 120 from the right and 80 from the top counts as 70
        // against 80, so right stays.
        if (preview && *preview == order[i]) d -= kStickiness;
        // The first edge seeds the search because distances can be negative; the strict comparison
        // leaves ties with the earlier edge.
        if (i == 0 || d < bestDistance) {
            best = order[i];
            bestDistance = d;
        }
    }
    return best;
}

ToolbarDockingCache &ToolbarDockingCache::of(AppInstance &app) {
    if (auto *c = app.registry().find<ToolbarDockingCache>()) return *c;
    return *app.registry().put<ToolbarDockingCache>(std::make_shared<ToolbarDockingCache>());
}

std::optional<ToolbarDockingOptions> ToolbarDockingCache::find(const QString &sessionId) const {
    // Looking up with find rather than operator[] keeps an unknown session from gaining a default
    // entry.
    auto it = bySession.find(sessionId);
    if (it == bySession.end()) return std::nullopt;
    return it->second;
}

} // namespace velmora
