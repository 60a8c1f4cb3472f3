// The window instance as the shell composes it: it builds each service of
// the window on first use, wires them to each other and owns them, so the
// layers below only ever see the AppInstance they need.
#pragma once

#include "platform/app_instance.h"

#include <memory>

namespace velmora {

class DesktopFileDialogs;
class DesktopSessionDialogs;
class KeepAwake;
class QtScreenList;
class WindowTimers;

class ComposedAppInstance : public AppInstance {
    Q_OBJECT
public:
    explicit ComposedAppInstance(QObject *parent = nullptr);
    ~ComposedAppInstance() override;

    PlatformFFI &platformFFI() override;
    VelmoraImpl &core() override;
    SessionDialogHost &sessionDialogs() override;
    FileDialogHost &fileDialogs() override;
    StateGlobal &stateGlobal() override;
    MyTheme &theme() override;
    AppWindow &window() override;
    bool hasWindow() const override { return window_ != nullptr; }
    WindowFacility &windowFacility() override;
    WindowPositions &windowPositions() override;
    VelmoraMultiWindowManager &multiWindowManager() override;
    WindowServices &windowServices() override;
    WindowConnectionRouter &connectionRouter() override;
    UniLinkSource &uniLinks() override;
    FFI &globalFFI() override;
    WindowStores &windowStores() override;
    OrvoController &orvoController() override;
    HttpService &accountHttp() override;
    void handleUrlScheme(const QString &link) override;
    HostChannel *hostChannel() override;
    HostChannel *gameInputChannel() override;
    QxPlatformChannel *platformChannel() override;

private:
    // Declaration order is destruction order reversed: the window goes first,
    // the core binding last (the registry and the singleton set of the base
    // outlive both; the destructor empties the registry before the binding).
    std::unique_ptr<PlatformFFI> platformFFI_;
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
    std::unique_ptr<DesktopSessionDialogs> sessionDialogs_;
    std::unique_ptr<DesktopFileDialogs> fileDialogs_;
    std::unique_ptr<OrvoController> orvoController_;
    std::unique_ptr<HttpService> accountHttp_;
    std::unique_ptr<AppWindow> window_;
    WindowFacility *windowFacility_ = nullptr; // a child of window_
};

} // namespace velmora
