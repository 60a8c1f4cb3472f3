// Relative mouse mode of one session: pointer movement goes to the peer as
// relative steps instead of positions, for programs on the peer that read raw
// mouse movement. The host holds the local pointer still and reports the
// mouse's movement over the window's host channel; an in-app path turns
// positions into steps where the host does not capture.
#pragma once

#include "platform/clock.h"
#include "platform/rx.h"
#include "utils/relative_mouse_accumulator.h"

#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class MouseMessage;
class QxPlatformChannel;
class RelativeMouseModel;
class VelmoraImpl;
struct KeyInput;
struct PointerInput;

// What the sessions of one window share: the one model that holds the host's
// capture, and the host channel whose calls back reach that model.
class RelativeMouseWindow : public std::enable_shared_from_this<RelativeMouseWindow> {
public:
    virtual ~RelativeMouseWindow() = default;

    // The window's host channel; null where the host gives none.
    virtual QxPlatformChannel *hostChannel() = 0;
    virtual UiClock &clock() = 0;
    // The window's frame on the screen, decorations included, and the
    // logical height of its content; none while the window is hidden or
    // unknown.
    virtual std::optional<QRect> frame() = 0;
    virtual std::optional<double> contentHeight() = 0;

    RelativeMouseModel *nativeOwner() const { return nativeOwner_; }

    // The window's state in the instance registry, made on first use.
    static std::shared_ptr<RelativeMouseWindow> of(AppInstance &instance);

private:
    friend class RelativeMouseModel;
    // Installs the handler of the host's calls, once.
    void initHostChannel();

    RelativeMouseModel *nativeOwner_ = nullptr;
    QxPlatformChannel *channel_ = nullptr;
    bool hostHandlerInstalled_ = false;
};

class RelativeMouseModel : public QObject {
    Q_OBJECT
public:
    // Given once by the input model.
    struct Callbacks {
        std::function<bool()> hasKeyboardPermission;
        std::function<bool()> isCameraView;
        std::function<QString()> peerVersion;
        std::function<QString()> peerPlatform;
        // Adds the held local modifiers (and game input's request).
        std::function<void(MouseMessage &)> decorate;
        std::function<bool()> getPointerInside;
        std::function<void(bool)> setPointerInside;
        // Shows a toast in the middle of the window; the text as it is.
        std::function<void(const QString &)> showToast;
        // The wording of a text key.
        std::function<QString(const QString &)> translate;
        // The remote window's pending pointer-lock-centre update is void.
        std::function<void()> onDisabled;
        // Leaves the mode with every held modifier released on the peer.
        std::function<void()> onExitRequest;
    };

    // window: null where the session has no window around it (the mode is
    // then refused).
    RelativeMouseModel(VelmoraImpl &impl, QUuid sessionId, std::shared_ptr<RelativeMouseWindow> window,
                       Callbacks callbacks, QObject *parent = nullptr);
    ~RelativeMouseModel() override;

    // On only once the host agreed; the input model's relative-mode flag.
    Rx<bool> relativeModeOn{false};

    bool isSupported() const;
    // On: asks for the mode, answers whether the request went out (the mode
    // turns on later, when the host agrees). Off: ends it; always true.
    bool setRelativeMouseMode(bool on);
    // The in-app exit shortcut; true = consumed.
    bool handleKeyEvent(const KeyInput &event, bool alt, bool command, bool ctrl);
    // True = consumed by the mode (the ordinary move is not sent).
    bool handleRelativeMouseMove(QPointF pos);
    // The pointer path's button message ("mousedown"/"mouseup", button bits).
    QCoro::Task<void> sendRelativeMouseButton(int buttons, QString type);
    void updatePointerRegionTopLeftGlobal(const PointerInput &event);
    void updateImageViewSize(QSize size);
    void updatePointerLockCenter();
    void onEnterOrLeaveImage(bool entered);
    void onWindowBlur();
    void onWindowFocus();
    // In-app path: real-valued movement summed and sent in batches.
    void sendRelativeMouseMove(double dx, double dy);
    // Ends the mode for good.
    void dispose();

    // Read by tests and by the remote window.
    int enableGeneration() const { return enableGeneration_; }
    std::optional<QPointF> localCenter() const { return localCenter_; }
    std::optional<QPointF> screenCenter() const { return screenCenter_; }
    const RelativeMouseAccumulator &accumulator() const { return accumulator_; }
    bool isNativeOwner() const { return window_ && window_->nativeOwner_ == this; }

    // The exit chord's toast and the remote window's hint.
    static QString exitHint();

private:
    friend class RelativeMouseWindow;
    struct SendOptions {
        bool bypassKeyboardPerm = false;
        bool disableRelativeOnError = true;
    };

    QCoro::Task<bool> enableNativeRelativeMouseMode();
    QCoro::Task<void> requestEnable(int generation);
    void completeEnableRelativeMouseMode();
    QCoro::Task<void> disableNativeRelativeMouseMode();
    void disableWithCleanup();
    void performCleanupCore();
    void resetState();
    QCoro::Task<bool> sendMouseMessageToSession(MouseMessage message, SendOptions options);
    void sendDetached(MouseMessage message, SendOptions options, const char *failure);
    void onNativeMouseDelta(qint64 dx, qint64 dy);
    bool handleExitShortcut(const KeyInput &event, bool command);
    QCoro::Task<void> flushPendingDelta();
    void recenterIfNearEdge();
    double calculateEdgeThreshold() const;
    QCoro::Task<void> recenterMouse();
    void ensurePointerLockEngaged();

    VelmoraImpl &impl_;
    QUuid sessionId_;
    std::shared_ptr<RelativeMouseWindow> window_;
    Callbacks cb_;
    // Ends with the model: coroutines still running check it after each wait.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    RelativeMouseAccumulator accumulator_;
    std::optional<QPointF> localCenter_;
    std::optional<QPointF> screenCenter_;
    std::optional<QPointF> regionTopLeft_;
    std::optional<QPointF> lastPosition_;
    bool recentering_ = false;
    int enableGeneration_ = 0;
    // The last request was an enable: a capture the host grants stays.
    bool wantOn_ = false;
    int pendingDx_ = 0;
    int pendingDy_ = 0;
    std::unique_ptr<UiTimer> flushTimer_;
    std::optional<QSize> imageViewSize_;
    bool skipNextMove_ = false;
    bool disposed_ = false;
};

} // namespace velmora
