/*
 * Gives the parts of one window to whoever asks, making each on the first call and returning the
 * same object afterwards. Asking for one service pulls in those it is built from:
 * connectionRouter() reaches windowServices() and multiWindowManager(), these reach
 * windowPositions(), and that one throws unless multiWindow is set. The session bundle and the
 * stores are not made here but looked up in the registry. The destructor takes the parts down by
 * hand, users before the objects they were built on.
 */
#include "shell/composed_app_instance.h"

#include "app_entry.h"
#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "common/screens.h"
#include "common/theme.h"
#include "common/window_position.h"
#include "common/window_timers.h"
#include "desktop/file_transfer/file_dialogs.h"
#include "desktop/session/session_dialogs.h"
#include "desktop/window_steps.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "models/window_stores.h"
#include "orvo/orvo_connection.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/keep_awake.h"
#include "platform/platform_channel.h"
#include "platform/window_facility.h"
#include "utils/http_service.h"
#include "utils/multi_window_manager.h"
#include "utils/window_connection_router.h"
#include "utils/window_services.h"

namespace velmora {

ComposedAppInstance::ComposedAppInstance(QObject *parent) : AppInstance(parent) {
    // The KeepAwake object is made on the first call, even one that passes false; a window that
    // never calls this has none.
    keepAwakeFacility = [this](bool enable) {
        if (!keepAwake_) keepAwake_ = std::make_unique<KeepAwake>();
        keepAwake_->setEnabled(enable);
    };
}

ComposedAppInstance::~ComposedAppInstance() {
    // Cleared first because it points into the object that window_ is about to destroy.
    windowFacility_ = nullptr;
    window_.reset();
    // The router was given the services and the manager, the services the manager and the
    // positions, the manager the positions. Each therefore goes before what it refers to.
    connectionRouter_.reset();
    windowServices_.reset();
    multiWindowManager_.reset();
    windowPositions_.reset();
    orvoController_.reset();
    keepAwake_.reset();
    theme_.reset();
    registry().clear();
    // Built on core(), which lives behind platformFFI_, so it has to go before the binding. Its
    // destructor also marks requests still under way as abandoned.
    accountHttp_.reset();
    platformFFI_.reset();
}

PlatformFFI &ComposedAppInstance::platformFFI() {
    if (!platformFFI_) platformFFI_ = std::make_unique<PlatformFFI>(*this);
    return *platformFFI_;
}

VelmoraImpl &ComposedAppInstance::core() { return platformFFI().ffiBind(); }

SessionDialogHost &ComposedAppInstance::sessionDialogs() {
    if (!sessionDialogs_) sessionDialogs_ = std::make_unique<DesktopSessionDialogs>();
    return *sessionDialogs_;
}

FileDialogHost &ComposedAppInstance::fileDialogs() {
    if (!fileDialogs_) fileDialogs_ = std::make_unique<DesktopFileDialogs>();
    return *fileDialogs_;
}

StateGlobal &ComposedAppInstance::stateGlobal() {
    if (!stateGlobal_) stateGlobal_ = std::make_unique<StateGlobal>(*this);
    return *stateGlobal_;
}

MyTheme &ComposedAppInstance::theme() {
    if (!theme_) theme_ = std::make_unique<MyTheme>(*this);
    return *theme_;
}

AppWindow &ComposedAppInstance::window() {
    // window_ is set before the state is attached, so hasWindow() is already true while
    // attachWindow() runs. The first call may also build the StateGlobal.
    if (!window_) {
        window_ = std::make_unique<AppWindow>();
        windowFacility_ = &WindowFacility::of(*window_);
        stateGlobal().attachWindow(*windowFacility_);
    }
    return *window_;
}

WindowFacility &ComposedAppInstance::windowFacility() {
    // Called for its side effect: it sets windowFacility_, which is null until the window exists.
    window();
    return *windowFacility_;
}

void ComposedAppInstance::handleUrlScheme(const QString &link) {
    runDetached(onUrlSchemeReceived(*this, link), QStringLiteral("on_url_scheme_received: "));
}

HttpService &ComposedAppInstance::accountHttp() {
    if (!accountHttp_) accountHttp_ = std::make_unique<HttpService>(core());
    return *accountHttp_;
}

FFI &ComposedAppInstance::globalFFI() {
    // Looked up on each call rather than kept, so the answer follows what the registry holds now.
    FFI *ffi = registry().find<FFI>();
    if (!ffi) throw std::logic_error("the global session bundle of this window is not made yet");
    return *ffi;
}

WindowStores &ComposedAppInstance::windowStores() {
    WindowStores *stores = registry().find<WindowStores>();
    if (!stores) throw std::logic_error("the stores of this window are not made yet");
    return *stores;
}

HostChannel *ComposedAppInstance::hostChannel() {
    // Without host services the result is null and no window is made; with them, window() creates
    // it if needed. An unset windowId counts as 0, the main window's id.
    return hostServices() ? hostServices()->channelForWindow(windowId.value_or(0), &window()) : nullptr;
}

HostChannel *ComposedAppInstance::gameInputChannel() {
    return hostServices() ? hostServices()->gameInputChannelForWindow(windowId.value_or(0), &window()) : nullptr;
}

namespace {

// Full screen of this window is the window state's (it acts on the window).
WindowPositions::Hooks positionHooks(StateGlobal *state) {
    // Both lambdas keep the bare pointer, so the StateGlobal must outlive the WindowPositions. It
    // does: the destructor resets windowPositions_ in its body, while stateGlobal_ waits for the
    // member teardown after it.
    WindowPositions::Hooks hooks;
    hooks.isFullscreen = [state] { return state->fullscreen(); };
    hooks.setFullscreen = [state](bool on) { state->setFullscreen(on); };
    return hooks;
}

} // namespace

WindowPositions &ComposedAppInstance::windowPositions() {
    if (!windowPositions_) {
        // Checked before anything is built. The first use of the manager, the services or the
        // router comes through here too and fails the same way.
        if (!multiWindow) throw std::logic_error("this window is not part of the window set");
        if (!screens_) screens_ = std::make_unique<QtScreenList>();
        if (!timers_) timers_ = std::make_unique<WindowTimers>();
        windowPositions_ =
            std::make_unique<WindowPositions>(*multiWindow, windowId.value_or(0), platformFFI().ffiBind(), *screens_,
                                              *timers_, positionHooks(&stateGlobal()));
    }
    return *windowPositions_;
}

VelmoraMultiWindowManager &ComposedAppInstance::multiWindowManager() {
    if (!multiWindowManager_) {
        // Fetched before *multiWindow is dereferenced below, because windowPositions() is where a
        // null multiWindow is caught.
        WindowPositions &positions = windowPositions();
        multiWindowManager_ = std::make_unique<VelmoraMultiWindowManager>(*multiWindow, windowId.value_or(0),
                                                                          platformFFI().ffiBind(), positions);
    }
    return *multiWindowManager_;
}

WindowServices &ComposedAppInstance::windowServices() {
    if (!windowServices_) {
        // Has to come first: through windowPositions() it makes screens_ and timers_, which are
        // dereferenced below without a check.
        VelmoraMultiWindowManager &manager = multiWindowManager();
        const int id = windowId.value_or(0);
        // Without a given type, id 0 becomes Main and another id, say 3, becomes Unknown.
        const WindowType type = windowType.value_or(id == 0 ? WindowType::Main : WindowType::Unknown);
        WindowServices::Hooks hooks;
        // Searched at each call, so tabs registered after the services were built are still found.
        hooks.sessionTabs = [this] { return registry().find<SessionTabs>(); };
        StateGlobal *state = &stateGlobal();
        hooks.isFullscreen = [state] { return state->fullscreen(); };
        hooks.setFullscreen = [state](bool on) { state->setFullscreen(on); };
        hooks.isMinimized = [state] { return state->isMinimized; };
        windowServices_ = std::make_unique<WindowServices>(*multiWindow, id, type, manager, windowPositions(),
                                                           platformFFI().ffiBind(), *screens_, *timers_,
                                                           platformChannel(), std::move(hooks));
    }
    return *windowServices_;
}

WindowConnectionRouter &ComposedAppInstance::connectionRouter() {
    if (!connectionRouter_) {
        connectionRouter_ =
            std::make_unique<WindowConnectionRouter>(windowId.value_or(0), multiWindowManager(), windowServices());
        // The main window's id field shows the id of each connection it starts.
        connectionRouter_->idTextControllerLookup = [this] { return registry().find<IDTextEditingController>(); };
    }
    return *connectionRouter_;
}

OrvoController &ComposedAppInstance::orvoController() {
    if (!orvoController_) orvoController_ = makeOrvoController(core());
    return *orvoController_;
}

UniLinkSource &ComposedAppInstance::uniLinks() {
    if (!uniLinks_) uniLinks_ = std::make_unique<UniLinkSource>();
    return *uniLinks_;
}

QxPlatformChannel *ComposedAppInstance::platformChannel() {
    if (!platformChannel_) {
        HostChannel *channel = hostChannel();
        // A missing channel is not remembered: the next call asks again, and only a channel that
        // was found is wrapped and kept.
        if (!channel) return nullptr;
        platformChannel_ = std::make_unique<QxPlatformChannel>(*channel);
    }
    return platformChannel_.get();
}

} // namespace velmora
