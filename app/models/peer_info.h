// What a peer reports about itself (version, platform, displays, features,
// resolutions, platform facts), the kinds of connection, and the peer data
// that a moved tab takes to its new window.
#pragma once

#include "common/start_args.h"

#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace velmora {

// "ConnType.<name>".
QString connTypeText(ConnType type);
// The core's number of a connection kind (session counts per kind).
int connTypeCoreKind(ConnType type);

// A current display of -1: every display of the peer is shown.
inline constexpr int kAllDisplayValue = -1;

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &) const = default;
    QString toString() const;
};

struct Display {
    double x = 0, y = 0;
    int width = 1080, height = 720;
    bool cursorEmbedded = false;
    int originalWidth = -1, originalHeight = -1; // -1: not reported, 0: virtual display
    double scale = 1.0;                          // never below 1

    // Position, size and the embedded-cursor flag; original size and scale
    // do not count.
    bool operator==(const Display &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
    }
    bool isOriginalResolution() const;
};

struct Features {
    bool privacyMode = false;
    bool gameMode = false;
    bool autoGameView = false;
};

struct PeerInfo {
    QString version, username, hostname, platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    int currentDisplay = 0;
    int primaryDisplay = -1;
    std::vector<Display> displays;
    Features features;
    std::vector<Resolution> resolutions; // of the current display, largest first
    nlohmann::ordered_json platformAdditions = nlohmann::ordered_json::object();
    int displaysCount = 0;
    bool infoReceived = false;

    std::optional<Display> tryGetDisplay() const;
    bool cursorEmbedded() const;
    std::vector<Display> getCurDisplays() const;
    std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
    std::optional<QRectF> getDisplayRect(int display) const;
    double scaleOfDisplay(int display) const;

    bool isWayland() const;
    bool isInstalled() const;
    bool isAmyuniIdd() const;
    bool isVelmoraIdd() const;
    int amyuniVirtualDisplayCount() const;
    std::vector<int> velmoraVirtualDisplays() const;
};

// Bounds of what a peer may report for a display: sizes in pixels, positions
// in its desktop. Anything outside is refused before it is converted.
inline constexpr int kMaxDisplaySide = 1 << 16;
inline constexpr double kMaxDisplayOffset = 1 << 24;

// Throws std::invalid_argument for a position or size out of those bounds.
void validateDisplay(const Display &d);

// One display object of "peer_info" or "sync_peer_info"; throws
// std::invalid_argument for a number out of range.
Display evtToDisplay(const nlohmann::ordered_json &obj);
// The display list of a "displays" JSON text; throws when it is not a list
// of objects.
std::vector<Display> decodeDisplays(const QString &text);
// A "resolutions" JSON text (a list, or an object holding the list under
// "resolutions"), sorted largest first; none (logged) when it cannot be read.
std::optional<std::vector<Resolution>> parseResolutions(const QString &text);
// The bounding rectangle of the displays; sizes divided by their scale when
// useScale (always for a Linux peer). None for no displays.
std::optional<QRectF> getDisplaysRect(const std::vector<Display> &displays, bool useScale, bool peerIsLinux);

// The peer state that a tab hands to the window it moves to.
struct CachedPeerData {
    nlohmann::ordered_json updatePrivacyMode = nlohmann::ordered_json::object();
    nlohmann::ordered_json peerInfo = nlohmann::ordered_json::object();
    nlohmann::ordered_json lastCursorId = nlohmann::ordered_json::object();
    std::map<QString, bool> permissions;
    bool secure = false;
    bool direct = false;
    QString streamType;

    QString toString() const;
    // None (logged) unless the text is a complete cached-data object.
    static std::optional<CachedPeerData> fromString(const QString &text);
};

} // namespace velmora
