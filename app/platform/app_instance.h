// One AppInstance per window: everything that would otherwise be a process
// global of the window lives here, so two windows in one process (and two
// in one test) never share state.
//
// This is the instance as every layer sees it: what the window was started
// as and the services it offers, named by type only. The shell composes the
// services (ComposedAppInstance), so no layer below it depends on how they
// are built or on the layers above it.
#pragma once

#include "consts.h"
#include "platform/instance_registry.h"
#include "platform/singleton_claims.h"

#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>

struct VelmoraHostServices;

namespace velmora {

class AppWindow;
class WindowFacility;
class HostChannel;
class MultiWindowFacility;
class WindowPositions;
class VelmoraMultiWindowManager;
class QxPlatformChannel;
class MyTheme;
class PlatformFFI;
class StateGlobal;
class FFI;
class WindowStores;
class SessionDialogHost;
class FileDialogHost;
class WindowServices;
class WindowConnectionRouter;
class UniLinkSource;
class VelmoraImpl;
class OrvoController;
class HttpService;

class AppInstance : public QObject, public SingletonClaims {
    Q_OBJECT
public:
    ~AppInstance() override;

    // --- What the instance was started as (set once by the role choice) ---
    QStringList bootArgs;                   // copy of the start arguments (may hold secrets: never log)
    std::optional<int> windowId;            // sub windows only
    std::optional<WindowType> windowType;   // sub windows only
    std::optional<DesktopType> desktopType; // unset in the installer
    bool cmWindowReady = false;             // the cm window was shown or hidden once at start-up

    bool isMainRole() const { return desktopType == DesktopType::main; }

    // --- Services of the window, made on first use ---
    virtual PlatformFFI &platformFFI() = 0;
    // The core binding of the instance (platformFFI().ffiBind()), for the
    // shared layers that talk to the core without the session model.
    virtual VelmoraImpl &core() = 0;
    // The window's session dialogs (login prompts, remote-state dialogs).
    virtual SessionDialogHost &sessionDialogs() = 0;
    // The window's file-transfer questions (overwrite, delete, rename).
    virtual FileDialogHost &fileDialogs() = 0;
    virtual StateGlobal &stateGlobal() = 0;
    virtual MyTheme &theme() = 0;
    InstanceRegistry &registry() { return registry_; }

    // The top-level window of the instance (made on first use; owned here).
    virtual AppWindow &window() = 0;
    virtual bool hasWindow() const = 0;
    // The window-manager side of that window, made with it: the one close
    // interception of the window and what the window state acts through.
    virtual WindowFacility &windowFacility() = 0;

    // The process's set of windows (not owned); null in a lone instance.
    MultiWindowFacility *multiWindow = nullptr;
    // Saving and restoring this window's frame; needs multiWindow and the
    // core binding (throws without them).
    virtual WindowPositions &windowPositions() = 0;
    // The window registry and message sender of this window; same needs.
    virtual VelmoraMultiWindowManager &multiWindowManager() = 0;
    // The window services of this window (front, shutdown, screens); same needs.
    virtual WindowServices &windowServices() = 0;
    // The road of this window's connection requests into the window registry.
    virtual WindowConnectionRouter &connectionRouter() = 0;
    // Links of the app's scheme that reach this window while it runs.
    virtual UniLinkSource &uniLinks() = 0;

    // The member portal's state of this window, made on first use; needs
    // the core binding. Windows never share one.
    virtual OrvoController &orvoController() = 0;

    // HTTP to the account server for this window (through the core or
    // direct); needs the core binding.
    virtual HttpService &accountHttp() = 0;

    // A link that reached this window ("on_url_scheme_received"): the app's
    // own links are handled, "close" closes every window, any other raises it.
    // Runs on by itself; a failure is logged.
    virtual void handleUrlScheme(const QString &link) = 0;

    // The permanent global session bundle; throws before initGlobalFFI.
    virtual FFI &globalFFI() = 0;
    // The window's peer lists, address books, user and peer tabs, made with
    // the global bundle; throws before initGlobalFFI.
    virtual WindowStores &windowStores() = 0;

    // --- Host channel ---
    void setHostServices(VelmoraHostServices *services) { hostServices_ = services; }
    VelmoraHostServices *hostServices() const { return hostServices_; }
    // This window's host channel, or null when the host gives none.
    virtual HostChannel *hostChannel() = 0;
    // The typed client of the host channel, or null without a channel.
    virtual QxPlatformChannel *platformChannel() = 0;
    // This window's game-input channel, or null when the host gives none.
    virtual HostChannel *gameInputChannel() = 0;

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

protected:
    explicit AppInstance(QObject *parent = nullptr);

private:
    VelmoraHostServices *hostServices_ = nullptr;
    InstanceRegistry registry_;
    std::optional<int> exitCode_;
};

} // namespace velmora
