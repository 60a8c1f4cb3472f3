/*
 * Turns a remote window's geometry into JSON and back, so one window can describe itself to
 * another. On the answering side, answer() snapshots the live canvas and cursor models and
 * toJson() writes the result; on the asking side, fromJson() rebuilds it. Each value is read
 * through small checked lookups that throw std::invalid_argument, so a malformed message gives an
 * exception and not a partly filled struct. The keys written by a toJson() must stay the same as
 * those read by its fromJson().
 */
#include "models/remote_window_coords.h"

#include "models/canvas_model.h"
#include "models/cursor_model.h"

#include <stdexcept>

namespace velmora {

namespace {

// The result refers into j, so j has to outlive it. Testing for an object first gives a wrong
// container its own message instead of a "missing key" one.
const nlohmann::json &member(const nlohmann::json &j, const char *key) {
    if (!j.is_object()) throw std::invalid_argument("coordinates: an object was expected");
    auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("coordinates: missing key ") + key);
    return *it;
}

const nlohmann::json &object(const nlohmann::json &j, const char *key) {
    const auto &v = member(j, key);
    if (!v.is_object()) throw std::invalid_argument(std::string("coordinates: not an object: ") + key);
    return v;
}

// Integers count as numbers here, so 2 is read as 2.0, while the text "2" throws.
double real(const nlohmann::json &j, const char *key) {
    const auto &v = member(j, key);
    if (!v.is_number()) throw std::invalid_argument(std::string("coordinates: not a number: ") + key);
    return v.get<double>();
}

} // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel &m) {
    CanvasCoords c;
    c.x = m.x();
    c.y = m.y();
    c.scale = m.scale();
    c.scrollX = m.scrollX();
    c.scrollY = m.scrollY();
    c.scrollStyle = m.scrollStyle();
    c.size = m.size();
    return c;
}

nlohmann::ordered_json CanvasCoords::toJson() const {
    nlohmann::ordered_json j;
    j["x"] = x;
    j["y"] = y;
    j["scale"] = scale;
    j["scrollX"] = scrollX;
    j["scrollY"] = scrollY;
    j["scrollStyle"] = scrollStyleName(scrollStyle).toStdString();
    nlohmann::ordered_json s;
    s["w"] = double(size.width());
    s["h"] = double(size.height());
    j["size"] = s;
    return j;
}

CanvasCoords CanvasCoords::fromJson(const nlohmann::json &j) {
    CanvasCoords c;
    c.x = real(j, "x");
    c.y = real(j, "y");
    c.scale = real(j, "scale");
    c.scrollX = real(j, "scrollX");
    c.scrollY = real(j, "scrollY");
    const auto &style = member(j, "scrollStyle");
    if (!style.is_string()) throw std::invalid_argument("coordinates: scrollStyle is not a text");
    // An unknown style name is the one bad value that is tolerated: it becomes scrollauto. A
    // missing key or a value that is not text has already thrown above.
    try {
        c.scrollStyle = scrollStyleFromString(QString::fromStdString(style.get<std::string>()));
    } catch (const std::invalid_argument &) {
        c.scrollStyle = ScrollStyle::scrollauto;
    }
    const auto &size = object(j, "size");
    c.size = QSizeF(real(size, "w"), real(size, "h"));
    return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel &m) { return CursorCoords{m.offset()}; }

nlohmann::ordered_json CursorCoords::toJson() const {
    nlohmann::ordered_json j;
    j["offset_x"] = double(offset.x());
    j["offset_y"] = double(offset.y());
    return j;
}

CursorCoords CursorCoords::fromJson(const nlohmann::json &j) {
    return CursorCoords{QPointF(real(j, "offset_x"), real(j, "offset_y"))};
}

nlohmann::ordered_json RemoteWindowCoords::rectToJson(const QRectF &r) {
    nlohmann::ordered_json j;
    j["l"] = double(r.left());
    j["t"] = double(r.top());
    j["w"] = double(r.width());
    j["h"] = double(r.height());
    return j;
}

QRectF RemoteWindowCoords::rectFromJson(const nlohmann::json &j) {
    const double l = real(j, "l"), t = real(j, "t"), w = real(j, "w"), h = real(j, "h");
    // The JSON carries width and height, but this constructor takes two corners, so the second
    // corner is computed: l = 100 and w = 50 give a right edge of 150 and again a width of 50.
    return QRectF(QPointF(l, t), QPointF(l + w, t + h));
}

nlohmann::ordered_json RemoteWindowCoords::toJson() const {
    nlohmann::ordered_json j;
    j["canvas"] = canvas.toJson();
    j["cursor"] = cursor.toJson();
    j["windowRect"] = rectToJson(windowRect);
    j["remoteRect"] = rectToJson(remoteRect);
    return j;
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::answer(CanvasModel &canvas, CursorModel &cursor,
                                                             const std::optional<QRectF> &displaysRect,
                                                             const std::optional<QRectF> &windowFrame) {
    if (!displaysRect || !windowFrame) return std::nullopt;
    // Has to come before fromCursorModel(), which copies the offset as it stands at that moment.
    // It also comes after the test above, so a window that gives no answer leaves its cursor model
    // untouched.
    cursor.moveLocal();
    RemoteWindowCoords r;
    r.windowRect = *windowFrame;
    r.canvas = CanvasCoords::fromCanvasModel(canvas);
    r.cursor = CursorCoords::fromCursorModel(cursor);
    r.remoteRect = *displaysRect;
    return r;
}

RemoteWindowCoords RemoteWindowCoords::fromJson(const nlohmann::json &j) {
    RemoteWindowCoords r;
    r.windowRect = rectFromJson(object(j, "windowRect"));
    r.canvas = CanvasCoords::fromJson(object(j, "canvas"));
    r.cursor = CursorCoords::fromJson(object(j, "cursor"));
    r.remoteRect = rectFromJson(object(j, "remoteRect"));
    r.relativeOffset = QPointF(0, 0);
    return r;
}

} // namespace velmora
