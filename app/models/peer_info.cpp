/*
 * Turns what a peer reports about its displays, resolutions and platform into range-checked
 * values, and answers questions about them. Display decoding throws on bad input, while the
 * resolution and cached-data parsers catch their failures, log them and return none. The PeerInfo
 * getters then choose from the decoded list by index. That index may be the all-displays value or
 * lie outside the list, and the getters differ in whether they fall back to the first display or
 * give nothing.
 */
#include "models/peer_info.h"

#include "platform/json_input.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace velmora {

using Json = nlohmann::ordered_json;

// The switch has no default, so a compiler that warns about enums can name a kind that was not
// added here. The empty text is left for values outside the enumeration.
QString connTypeText(ConnType type) {
    switch (type) {
    case ConnType::defaultConn:
        return QStringLiteral("ConnType.defaultConn");
    case ConnType::fileTransfer:
        return QStringLiteral("ConnType.fileTransfer");
    case ConnType::portForward:
        return QStringLiteral("ConnType.portForward");
    case ConnType::rdp:
        return QStringLiteral("ConnType.rdp");
    case ConnType::terminal:
        return QStringLiteral("ConnType.terminal");
    case ConnType::viewCamera:
        return QStringLiteral("ConnType.viewCamera");
    }
    return {};
}

// The numbers are spelled out instead of cast from the enumeration, so reordering ConnType does
// not change what is returned. A value outside the enumeration counts as 0, like a default
// connection.
int connTypeCoreKind(ConnType type) {
    switch (type) {
    case ConnType::defaultConn:
        return 0;
    case ConnType::fileTransfer:
        return 1;
    case ConnType::portForward:
        return 2;
    case ConnType::rdp:
        return 3;
    case ConnType::terminal:
        return 4;
    case ConnType::viewCamera:
        return 5;
    }
    return 0;
}

QString Resolution::toString() const { return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height); }

bool Display::isOriginalResolution() const {
    const double s = scale > 1 ? scale : 1;
    return width == int(std::lround(originalWidth * s)) && height == int(std::lround(originalHeight * s));
}

// Falls back to the first display when all are shown or the index is outside the list, so none
// means that there are no displays at all. The result is a copy; changing it does not change the
// peer info.
std::optional<Display> PeerInfo::tryGetDisplay() const {
    if (displays.empty()) return std::nullopt;
    if (currentDisplay == kAllDisplayValue || currentDisplay < 0 || currentDisplay >= int(displays.size()))
        return displays.front();
    return displays[size_t(currentDisplay)];
}

// When all displays are shown, the flag of the first one answers for them.
bool PeerInfo::cursorEmbedded() const {
    auto d = tryGetDisplay();
    return d && d->cursorEmbedded;
}

// An index outside the list gives an empty result here, without the fallback to the first display
// that tryGetDisplay has.
std::vector<Display> PeerInfo::getCurDisplays() const {
    if (currentDisplay == kAllDisplayValue) return displays;
    if (currentDisplay >= 0 && currentDisplay < int(displays.size())) return {displays[size_t(currentDisplay)]};
    return {};
}

// Without an argument the current display is asked for. There is no fallback, so a caller can tell
// one definite display from the all-displays mode.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
    const int d = display.value_or(currentDisplay);
    if (displays.empty() || d == kAllDisplayValue || d < 0 || d >= int(displays.size())) return std::nullopt;
    return displays[size_t(d)];
}

// Built from two corners in the peer's desktop, with the size not divided by the scale: x 1920 and
// width 1280 give a right edge of 3200.
std::optional<QRectF> PeerInfo::getDisplayRect(int display) const {
    auto d = tryGetDisplayIfNotAllDisplay(display);
    if (!d) return std::nullopt;
    return QRectF(QPointF(d->x, d->y), QPointF(d->x + d->width, d->y + d->height));
}

// The all-displays value and other indices outside the list give 1.0, so the result is at least 1
// and can be used as a divisor.
double PeerInfo::scaleOfDisplay(int display) const {
    if (display < 0 || display >= int(displays.size())) return 1.0;
    const double s = displays[size_t(display)].scale;
    return s > 1 ? s : 1.0;
}

namespace {

// Strict: a number 1 or a text "true" counts as false, as does a missing key.
bool isTrue(const Json &obj, const char *key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

QString textOf(const Json &obj, const char *key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// A value that jsonIntIn refuses looks the same to the caller as a missing key.
std::optional<int> intOf(const Json &obj, const char *key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return jsonIntIn(*it);
}

// A number of a display object: absent or not a number gives none, a number
// outside [lo, hi] makes the display invalid.
template <typename T, typename Read> std::optional<T> displayNumber(const Json &obj, const char *key, Read read) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    auto v = read(*it);
    // A width of 70000 is above the bound of 65536 and ends up here, while the text "70000" is not
    // a number and was treated as absent above.
    if (!v) throw std::invalid_argument(std::string("display ") + key + " is out of range: " + it->dump());
    return T(*v);
}

} // namespace

bool PeerInfo::isWayland() const { return isTrue(platformAdditions, "is_wayland"); }
// Only a Windows peer is asked for the flag, and one that does not send it counts as not
// installed. Peers of other platforms count as installed.
bool PeerInfo::isInstalled() const {
    return platform != QLatin1String("Windows") || isTrue(platformAdditions, "is_installed");
}
bool PeerInfo::isAmyuniIdd() const { return textOf(platformAdditions, "idd_impl") == QLatin1String("amyuni_idd"); }
bool PeerInfo::isVelmoraIdd() const { return textOf(platformAdditions, "idd_impl") == QLatin1String("velmora_idd"); }
int PeerInfo::amyuniVirtualDisplayCount() const {
    return intOf(platformAdditions, "amyuni_virtual_displays").value_or(0);
}
// Entries that jsonIntIn refuses are dropped one by one, so the result can be shorter than the
// reported list.
std::vector<int> PeerInfo::velmoraVirtualDisplays() const {
    std::vector<int> out;
    auto it = platformAdditions.find("velmora_virtual_displays");
    if (it == platformAdditions.end() || !it->is_array()) return out;
    for (const auto &v : *it)
        if (auto i = jsonIntIn(v)) out.push_back(*i);
    return out;
}

void validateDisplay(const Display &d) {
    // Positions are floating-point, so NaN and infinity must fail too; the sizes below are
    // integers and need only the range check.
    auto within = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    if (!within(d.x, -kMaxDisplayOffset, kMaxDisplayOffset) || !within(d.y, -kMaxDisplayOffset, kMaxDisplayOffset))
        throw std::invalid_argument("display position is out of range");
    if (d.width < 0 || d.width > kMaxDisplaySide || d.height < 0 || d.height > kMaxDisplaySide)
        throw std::invalid_argument("display size is out of range");
    // The lower bound is -1, not 0, because -1 marks an original size that was not reported.
    if (d.originalWidth < -1 || d.originalWidth > kMaxDisplaySide || d.originalHeight < -1 ||
        d.originalHeight > kMaxDisplaySide)
        throw std::invalid_argument("display original size is out of range");
}

// Absent numbers leave the defaults of Display, so an object without sizes gives 1080 by 720. The
// bounds are those of validateDisplay, applied to the JSON number before it is stored.
Display evtToDisplay(const Json &obj) {
    Display d;
    const auto offset = [](const Json &v) { return jsonRealIn(v, -kMaxDisplayOffset, kMaxDisplayOffset); };
    const auto side = [](const Json &v) { return jsonIntIn(v, 0, kMaxDisplaySide); };
    const auto originalSide = [](const Json &v) { return jsonIntIn(v, -1, kMaxDisplaySide); };
    if (auto v = displayNumber<double>(obj, "x", offset)) d.x = *v;
    if (auto v = displayNumber<double>(obj, "y", offset)) d.y = *v;
    if (auto v = displayNumber<int>(obj, "width", side)) d.width = *v;
    if (auto v = displayNumber<int>(obj, "height", side)) d.height = *v;
    // The flag comes as a number: 1 is on and other numbers are off. A JSON boolean is not a
    // number and leaves it off.
    if (auto it = obj.find("cursor_embedded"); it != obj.end() && it->is_number())
        d.cursorEmbedded = it->get<double>() == 1;
    d.originalWidth = displayNumber<int>(obj, "original_width", originalSide).value_or(-1);
    d.originalHeight = displayNumber<int>(obj, "original_height", originalSide).value_or(-1);
    d.scale = 1.0;
    // The scale is derived from the width, so the width must be read first. Number and text forms
    // both go through text: width 2880 with scaled_width 1440 gives 2.0, while scaled_width 3840
    // gives 0.75, raised to 1.0. A fractional form such as 1440.0 does not convert and keeps the
    // default.
    if (auto it = obj.find("scaled_width"); it != obj.end()) {
        const QString text =
            it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        bool ok = false;
        const int w = text.toInt(&ok);
        if (ok && w > 0 && d.width > 0) {
            d.scale = std::max(double(d.width) / w, 1.0);
        } else {
            qDebug().noquote() << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
                                      .arg(text)
                                      .arg(d.width);
        }
    }
    return d;
}

// One bad display fails the whole list, so a caller does not get a partial one.
std::vector<Display> decodeDisplays(const QString &text) {
    const Json list = parseJsonInput(text.toStdString());
    if (!list.is_array()) throw std::runtime_error("displays is not a list");
    std::vector<Display> out;
    for (const auto &obj : list) {
        if (!obj.is_object()) throw std::runtime_error("a display is not an object");
        out.push_back(evtToDisplay(obj));
    }
    return out;
}

// A bad text, a missing "resolutions" key or a value that is not a list gives none; a bad entry is
// only skipped. An empty list is a valid, empty result.
std::optional<std::vector<Resolution>> parseResolutions(const QString &text) {
    try {
        Json v = parseJsonInput(text.toStdString());
        // Points into the parsed value instead of copying the list, so that value must outlive the
        // loop.
        const Json *list = &v;
        if (v.is_object()) list = &v.at("resolutions");
        if (!list->is_array()) throw std::runtime_error("resolutions is not a list");
        std::vector<Resolution> out;
        for (const auto &e : *list) {
            if (!e.is_object()) continue;
            auto w = e.find("width"), h = e.find("height");
            // Only integers count, so an entry with 1920.0 is skipped. The range check below
            // starts at 1 and drops zero sizes.
            if (w == e.end() || h == e.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
            const auto width = jsonIntIn(*w, 1, kMaxDisplaySide), height = jsonIntIn(*h, 1, kMaxDisplaySide);
            if (width && height) out.push_back({*width, *height});
        }
        // Width decides first, then height: 1920x1200 comes before 1920x1080, and both before
        // 1280x1024.
        std::stable_sort(out.begin(), out.end(), [](const Resolution &a, const Resolution &b) {
            return a.width != b.width ? a.width > b.width : a.height > b.height;
        });
        return out;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Only sizes are divided by the scale; positions are used as reported. Displays at x -1280 with
// width 1280 and at x 0 with width 1920 span -1280 to 1920 when unscaled.
std::optional<QRectF> getDisplaysRect(const std::vector<Display> &displays, bool useScale, bool peerIsLinux) {
    if (displays.empty()) return std::nullopt;
    useScale = useScale || peerIsLinux;
    double l = displays.front().x, t = displays.front().y, r = l, b = t;
    bool first = true;
    for (const auto &d : displays) {
        const double s = d.scale > 1 ? d.scale : 1.0;
        // The divided size is cut to a whole number: 1925 at scale 1.5 is 1283.33 and becomes
        // 1283.
        const double w = useScale ? double(int(d.width / s)) : d.width;
        const double h = useScale ? double(int(d.height / s)) : d.height;
        if (first) {
            l = d.x, t = d.y, r = d.x + w, b = d.y + h;
            first = false;
        } else {
            l = std::min(l, d.x), t = std::min(t, d.y), r = std::max(r, d.x + w), b = std::max(b, d.y + h);
        }
    }
    return QRectF(QPointF(l, t), QPointF(r, b));
}

// fromString requires each key written here, so a key renamed or removed must change in both.
QString CachedPeerData::toString() const {
    Json perms = Json::object();
    for (const auto &[k, v] : permissions) perms[k.toStdString()] = v;
    Json out = Json::object();
    out["updatePrivacyMode"] = updatePrivacyMode;
    out["peerInfo"] = peerInfo;
    out["lastCursorId"] = lastCursorId;
    out["permissions"] = perms;
    out["secure"] = secure;
    out["direct"] = direct;
    out["streamType"] = streamType.toStdString();
    return QString::fromStdString(out.dump());
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text) {
    try {
        const Json v = parseJsonInput(text.toStdString());
        if (!v.is_object()) throw std::runtime_error("not an object");
        // Returns a copy, and at() throws for a missing key, which the catch below turns into
        // none.
        auto object = [&](const char *key) {
            const Json &o = v.at(key);
            if (!o.is_object()) throw std::runtime_error(std::string(key) + " is not an object");
            return o;
        };
        auto flag = [&](const char *key) {
            const Json &o = v.at(key);
            if (!o.is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
            return o.get<bool>();
        };
        CachedPeerData d;
        d.updatePrivacyMode = object("updatePrivacyMode");
        d.peerInfo = object("peerInfo");
        d.lastCursorId = object("lastCursorId");
        // Kept in a named value because items() only refers to the JSON it walks; a temporary
        // could be gone before the loop runs.
        const Json permissions = object("permissions");
        for (const auto &[k, val] : permissions.items()) {
            if (!val.is_boolean()) throw std::runtime_error("permission " + k + " is not a boolean");
            d.permissions[QString::fromStdString(k)] = val.get<bool>();
        }
        d.secure = flag("secure");
        d.direct = flag("direct");
        const Json &st = v.at("streamType");
        if (!st.is_string()) throw std::runtime_error("streamType is not a text");
        d.streamType = QString::fromStdString(st.get<std::string>());
        return d;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace velmora
