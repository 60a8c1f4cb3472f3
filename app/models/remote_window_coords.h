// The geometry of a remote window that windows exchange so that a pointer
// or touch drag can continue from one remote window into another.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

class CanvasModel;
class CursorModel;

// How an image larger than the view is navigated.
enum class ScrollStyle { scrollbar, scrollauto, scrolledge };

// A snapshot of the canvas that shows the remote image.
struct CanvasCoords {
    double x = 0, y = 0;             // offset of the painted image in the view
    double scale = 1;                // remote pixels to logical pixels
    double scrollX = 0, scrollY = 0; // scroll fractions, 0 to 1
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size{0, 0}; // the view's size

    static CanvasCoords fromCanvasModel(const CanvasModel &model);
    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument on a missing key or a value of another kind.
    static CanvasCoords fromJson(const nlohmann::json &j);
};

struct CursorCoords {
    QPointF offset{0, 0};
    static CursorCoords fromCursorModel(const CursorModel &model);
    nlohmann::ordered_json toJson() const;
    static CursorCoords fromJson(const nlohmann::json &j);
};

// Another remote window's geometry, as windows exchange it.
struct RemoteWindowCoords {
    QRectF windowRect; // that window's frame on the screen
    CanvasCoords canvas;
    CursorCoords cursor;
    QRectF remoteRect; // the displays it shows, in remote coordinates
    QPointF relativeOffset{
        0, 0}; // windowRect's top-left minus the asker's frame top-left; set by the asker, not in the JSON

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const { return QString::fromStdString(toJson().dump()); }
    static RemoteWindowCoords fromJson(const nlohmann::json &j);
    static nlohmann::ordered_json rectToJson(const QRectF &r);
    // This window's answer to "remote_window_coords" for the session shown:
    // none without displays or without the window's frame. Moves the cursor
    // reference point to the remote point under the view's top-left corner.
    static std::optional<RemoteWindowCoords> answer(CanvasModel &canvas, CursorModel &cursor,
                                                    const std::optional<QRectF> &displaysRect,
                                                    const std::optional<QRectF> &windowFrame);
    static QRectF rectFromJson(const nlohmann::json &j);
};

} // namespace velmora
