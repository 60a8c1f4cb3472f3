// Window frames remembered across runs: one record per window kind, and for
// remote-desktop and camera windows one per peer, kept by the core as JSON
// under "wm_" keys.
#pragma once

#include "common/screens.h"
#include "common/window_timers.h"
#include "window_type.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class MultiWindowFacility;
class VelmoraImpl;

inline constexpr double kNewWindowOffset = 30.0;

struct LastWindowPosition {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;
    std::optional<double> offsetHeight;
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    // None for an empty text (silently) and for a text that is no record: the
    // numbers must be floating-point numbers (1280.0, not 1280) or null, the
    // flags truth values or null.
    static std::optional<LastWindowPosition> loadFromString(const QString &text);
    nlohmann::ordered_json toJson() const;
    QString toString() const;
    bool operator==(const LastWindowPosition &) const = default;
};

// "wm_", then "incoming_" or "outgoing_" by edition.
QString windowFramePrefix(VelmoraImpl &impl);

QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// The position when the frame overlaps a screen's visible frame by at least
// 10 × 10; none (centre) otherwise.
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                     double width, double height, const QList<ScreenInfo> &screens);

// Save and restore of the frames of one window instance (the main window
// also saves its sub windows at shutdown). The edition flags are read when it
// is made.
class WindowPositions {
public:
    struct Hooks {
        // The running window's full-screen flag, and switching it.
        std::function<bool()> isFullscreen;
        std::function<void(bool)> setFullscreen;
    };

    WindowPositions(MultiWindowFacility &facility, int selfWindowId, VelmoraImpl &impl, const ScreenList &screens,
                    WindowTimers &timers, Hooks hooks = {});
    ~WindowPositions();

    // Asks to save the frame of the window of that kind (windowId for sub
    // windows, none for the main window); flush saves at once, else 1 s
    // after the last change. Fails when a sub-window kind has no id.
    QCoro::Task<void> saveWindowPosition(WindowType type, std::optional<int> windowId, bool flush = false);
    // Applies the saved frame; peerId and display only for remote-desktop and
    // camera windows.
    QCoro::Task<void> restoreWindowPosition(WindowType type, std::optional<int> windowId,
                                            std::optional<QString> peerId = std::nullopt,
                                            std::optional<int> display = std::nullopt);

    bool savePending() const { return pendingSave_ != 0; }

private:
    QCoro::Task<void> saveWindowPositionActual(WindowType type, std::optional<int> windowId);
    QCoro::Task<void> saveSessionWindowPosition(WindowType type, int windowId, bool isMaximized, bool isFullscreen,
                                                LastWindowPosition position);
    QString frameKey(WindowType type);
    bool runningFullscreen() const;

    MultiWindowFacility &facility_;
    // The facility can end first (it is the process's): a save that waited
    // for the core then asks no window.
    QPointer<MultiWindowFacility> facilityAlive_;
    int selfWindowId_;
    VelmoraImpl &impl_;
    const ScreenList &screens_;
    WindowTimers &timers_;
    Hooks hooks_;
    // Edition flags of the build, read once.
    bool incomingOnly_;
    bool outgoingOnly_;
    std::optional<LastWindowPosition> lastPosition_;
    int pendingSave_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
