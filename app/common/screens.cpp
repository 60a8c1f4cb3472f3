/*
 * Lists the screens Qt reports and carries rectangles in and out of maps and JSON. Screen
 * rectangles travel as edges, while the core's displays come as position and size, so each parser
 * rebuilds its corners differently. Both JSON parsers log an error and return what they had read
 * so far.
 */
#include "common/screens.h"

#include "platform/json_input.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {
nlohmann::ordered_json rectJson(const QRectF &r) {
    return {{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
}
// Throws for an absent key, a non-object or a number written as text; the parsers below catch it,
// which ends their loop.
double num(const nlohmann::json &j, const char *key) {
    if (!j.contains(key) || !j[key].is_number()) throw std::runtime_error(std::string("missing number ") + key);
    return j[key].get<double>();
}
} // namespace

QList<ScreenInfo> QtScreenList::screens() const {
    QList<ScreenInfo> out;
    for (QScreen *s : QGuiApplication::screens())
        out.append({QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()});
    return out;
}

// These are the keys parseParamScreenRect reads, but it expects them nested under "screen_rect".
QVariantMap screenRectToMap(const QRectF &rect) {
    return {{"l", rect.left()}, {"t", rect.top()}, {"r", rect.right()}, {"b", rect.bottom()}};
}

std::optional<QRectF> parseParamScreenRect(const QVariantMap &map) {
    const QVariant v = map.value(QStringLiteral("screen_rect"));
    if (!v.isValid() || v.isNull()) return std::nullopt;
    const QVariantMap r = v.toMap();
    bool ok[4] = {};
    const double l = r.value("l").toDouble(&ok[0]), t = r.value("t").toDouble(&ok[1]),
                 rr = r.value("r").toDouble(&ok[2]), b = r.value("b").toDouble(&ok[3]);
    // A missing edge fails its conversion and refuses the whole rectangle; numeric strings convert
    // and are accepted.
    if (!(ok[0] && ok[1] && ok[2] && ok[3])) return std::nullopt;
    // NaN needs the isfinite test, because its comparison with the limit is false and would let it
    // through.
    for (double v : {l, t, rr, b})
        if (!std::isfinite(v) || std::abs(v) > kMaxScreenCoordinate) return std::nullopt;
    return QRectF(QPointF(l, t), QPointF(rr, b));
}

QString screenListJson(const ScreenList &screens) {
    auto list = nlohmann::ordered_json::array();
    for (const ScreenInfo &s : screens.screens())
        list.push_back(
            {{"frame", rectJson(s.frame)}, {"visibleFrame", rectJson(s.visibleFrame)}, {"scaleFactor", s.scaleFactor}});
    return QString::fromStdString(list.dump());
}

QList<QRectF> parseDisplayList(const QString &json) {
    QList<QRectF> out;
    if (json.isEmpty()) return out;
    try {
        const auto list = parseJsonInput<nlohmann::json>(json.toStdString());
        for (const auto &d : list) {
            const double x = num(d, "x"), y = num(d, "y");
            // x 1920 with w 1280 gives a right edge of 3200. The append happens after all four
            // numbers are read, so a broken entry adds nothing.
            out.append(QRectF(QPointF(x, y), QPointF(x + num(d, "w"), y + num(d, "h"))));
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to parse displays:" << e.what();
    }
    return out;
}

// Reads back what screenListJson writes, using the frame alone; at() throws when an entry has
// none, and the catch keeps the earlier frames.
QList<QRectF> parseScreenListFrames(const QString &json) {
    QList<QRectF> out;
    try {
        const auto list = parseJsonInput<nlohmann::json>(json.toStdString());
        for (const auto &s : list) {
            const auto &f = s.at("frame");
            out.append(QRectF(QPointF(num(f, "l"), num(f, "t")), QPointF(num(f, "r"), num(f, "b"))));
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to parse screenList:" << e.what();
    }
    return out;
}

} // namespace velmora
