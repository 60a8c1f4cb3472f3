// One AppInstance per window: everything that would otherwise be a process
// global of the window lives here, so two windows in one process (and two
// in one test) never share state.
#pragma once

#include "consts.h"
#include "models/event_fields.h"
#include "platform/instance_registry.h"
#include "platform/singleton_claims.h"

#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct VelmoraHostServices;

namespace velmora {

class AppWindow;
class WindowFacility;
class HostChannel;
class KeepAwake;
class MultiWindowFacility;
class QtScreenList;
class WindowTimers;
class WindowPositions;
class VelmoraMultiWindowManager;
class QxPlatformChannel;
class MyTheme;
class PlatformFFI;
class StateGlobal;
class FFI;
class WindowServices;
class WindowConnectionRouter;
class UniLinkSource;
class VelmoraImpl;

class AppInstance : public QObject, public SingletonClaims {
    Q_OBJECT
public:
    explicit AppInstance(QObject *parent = nullptr);
    ~AppInstance() override;

    // --- What the instance was started as (set once by the role choice) ---
    QStringList bootArgs;                    // copy of the start arguments (may hold secrets: never log)
    std::optional<int> windowId;             // sub windows only
    std::optional<WindowType> windowType;    // sub windows only
    std::optional<DesktopType> desktopType;  // unset in the installer
    bool cmWindowReady = false;              // the cm window was shown or hidden once at start-up

    bool isMainRole() const { return desktopType == DesktopType::main; }

    // --- Owned services, made on first use ---
    PlatformFFI &platformFFI();
    // The core binding of the instance (platformFFI().ffiBind()), for the
    // shared layers that talk to the core without the session model.
    VelmoraImpl &core();
    // Shows a session's "msgbox" event with the window's session dialogs.
    void showSessionMsgBox(FFI &bundle, const EventMap &event);
    StateGlobal &stateGlobal();
    MyTheme &theme();
    InstanceRegistry &registry() { return registry_; }

    // The top-level window of the instance (made on first use; owned here).
    AppWindow &window();
    bool hasWindow() const { return window_ != nullptr; }
    // The window-manager side of that window, made with it: the one close
    // interception of the window and what the window state acts through.
    WindowFacility &windowFacility();

    // The process's set of windows (not owned); null in a lone instance.
    MultiWindowFacility *multiWindow = nullptr;
    // Saving and restoring this window's frame; needs multiWindow and the
    // core binding (throws without them).
    WindowPositions &windowPositions();
    // The window registry and message sender of this window; same needs.
    VelmoraMultiWindowManager &multiWindowManager();
    // The window services of this window (front, shutdown, screens); same needs.
    WindowServices &windowServices();
    // The road of this window's connection requests into the window registry.
    WindowConnectionRouter &connectionRouter();
    // Links of the app's scheme that reach this window while it runs.
    UniLinkSource &uniLinks();

    // The permanent global session bundle; throws before initGlobalFFI.
    FFI &globalFFI();

    // --- Host channel ---
    void setHostServices(VelmoraHostServices *services) { hostServices_ = services; }
    VelmoraHostServices *hostServices() const { return hostServices_; }
    // This window's host channel, or null when the host gives none.
    HostChannel *hostChannel();
    // The typed client of the host channel, or null without a channel.
    QxPlatformChannel *platformChannel();

    // --- Cached build facts (asked of the core once) ---
    std::optional<bool> cachedIsCustomClient;
    QString cachedAppName;

    // --- Keep-awake requests of this window's session pages ---
    QSet<QString> wakelockKeys;
    bool wakelockHeld = false;
    // The platform's keep-awake switch; the desktop's screen-saver inhibition
    // unless replaced (tests).
    std::function<void(bool enable)> keepAwakeFacility;

    // The measured home size of an incoming-only build.
    QSize incomingOnlyHomeSize{280, 300};

    // Ends this window instance (not the process) with an exit code.
    void end(int exitCode);
    std::optional<int> exitCode() const { return exitCode_; }

signals:
    void ended(int exitCode);
    // The view of the window should be built again (language change, ...).
    void rebuildRequested();

private:
    // Declaration order is destruction order reversed: the window goes first,
    // the core binding last but one, the singleton set last.
    VelmoraHostServices *hostServices_ = nullptr;
    std::unique_ptr<PlatformFFI> platformFFI_;
    InstanceRegistry registry_;
    std::unique_ptr<StateGlobal> stateGlobal_;
    std::unique_ptr<MyTheme> theme_;
    std::unique_ptr<QxPlatformChannel> platformChannel_;
    std::unique_ptr<QtScreenList> screens_;
    std::unique_ptr<WindowTimers> timers_;
    std::unique_ptr<WindowPositions> windowPositions_;
    std::unique_ptr<VelmoraMultiWindowManager> multiWindowManager_;
    std::unique_ptr<WindowServices> windowServices_;
    std::unique_ptr<WindowConnectionRouter> connectionRouter_;
    std::unique_ptr<UniLinkSource> uniLinks_;
    std::unique_ptr<KeepAwake> keepAwake_;
    std::unique_ptr<AppWindow> window_;
    WindowFacility *windowFacility_ = nullptr; // a child of window_
    std::optional<int> exitCode_;
};

} // namespace velmora
