// The UI state of one window as a whole: its id, full screen, maximised and
// focused flags, tab bar and resize edge, service status, update link, the
// keyboard input source, per-peer input-mode hints and the resolution
// choices last made per peer and display. One per window (AppInstance).
// It is the one window state: it switches its window through the window's
// face and follows what the window does by itself (the window manager's
// full screen, maximise, minimise, focus), so the flags always tell what
// the window is.
#pragma once

#include "platform/rx.h"
#include "platform/window_face.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

namespace velmora {

class AppInstance;

enum class SvcStatus { notReady, connecting, ready };

// The input source whose keys reach the app through its own window; only the
// map and legacy keyboard modes work with it.
inline const QString kInputSourceUi = QStringLiteral("Input source 2");

class StateGlobal : public QObject {
    Q_OBJECT
public:
    explicit StateGlobal(AppInstance &instance);

    int windowId = -1;
    Rx<bool> fullscreen{false};
    bool isMinimized = false;
    Rx<bool> isMaximized{false};
    Rx<bool> showTabBar{true};
    Rx<double> resizeEdgeSize{5.0};
    Rx<double> windowBorderWidth{1.0};
    Rx<SvcStatus> svcStatus{SvcStatus::notReady};
    Rx<int> activeConnectionCount{0};
    Rx<bool> isFocused{false};
    Rx<bool> isPortrait{false};
    Rx<QString> updateUrl;
    Rx<QMap<QString, bool>> relativeMouseByPeer;
    Rx<QMap<QString, QString>> gameModeTextByPeer;
    // The peer's tab went: its two input indicators go with it.
    void forgetPeerInputIndicators(const QString &peerId);

    // The window this state belongs to (its instance attaches it when it
    // makes the window). From then on full screen asked here reaches the
    // window, and the window's own changes reach these flags.
    void attachWindow(WindowFace &window);
    WindowFace *window() const { return window_; }

    void setFullscreen(bool value, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    double refreshResizeEdgeSize();
    void setMaximized(bool value);
    int tabBarHeight() const { return fullscreen() ? 0 : 28; }

    // The keyboard input source of the core, asked again when the cache is
    // empty or force is set.
    QString getInputSource(bool force = false);
    QCoro::Task<void> setInputSource(QUuid sessionId, QString value);

    void setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value);
    std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
    void resetLastResolutionGroupValues(const QString &peerId);

private:
    AppInstance &instance_;
    QPointer<WindowFace> window_;
    QString inputSource_;
    std::map<QString, std::map<int, std::optional<QString>>> lastResolutionGroupValues_;
};

} // namespace velmora
