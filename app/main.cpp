#include "main.h"

#include "app_entry.h"
#include "common/theme.h"
#include "common/widgets/app_style.h"
#include "desktop/orvo/orvo_window_layout.h"
#include "desktop/screen/role_screens.h"
#include "desktop/store_notices.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "models/window_stores.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "utils/multi_window_manager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace velmora {
namespace {

struct RoleEntry {
    WindowType type;
    DesktopType desktopType;
    const char *appType;
};
constexpr RoleEntry kSubWindowRoles[] = {
    {WindowType::RemoteDesktop, DesktopType::remote, "remote"},
    {WindowType::FileTransfer, DesktopType::fileTransfer, "file transfer"},
    {WindowType::ViewCamera, DesktopType::viewCamera, "view camera"},
    {WindowType::PortForward, DesktopType::portForward, "port forward"},
    {WindowType::Terminal, DesktopType::terminal, "terminal"},
};

VelmoraImpl &bind(AppInstance &app) { return app.platformFFI().ffiBind(); }

QCoro::Task<void> onThemeEvent(AppInstance &app, EventMap event) {
    const auto darkText = eventText(event, "dark");
    if (!darkText) co_return;
    const QString dark = *darkText;
    const ThemeMode mode = dark == QLatin1String("light")  ? ThemeMode::light
                           : dark == QLatin1String("dark") ? ThemeMode::dark
                                                           : ThemeMode::system;
    co_await app.theme().changeDarkMode(mode);
}

// Every window but the main one is told of the change itself, so each
// rebuilds only its own view.
QCoro::Task<void> onLanguageEvent(AppInstance &app, EventMap) {
    reloadCurrentWindow(app);
    co_return;
}

QCoro::Task<void> onUpdateFinish(AppInstance &app, EventMap event) {
    if (auto url = eventText(event, "url")) app.stateGlobal().updateUrl.set(*url);
    co_return;
}

// A link handed over by a later launch (or "close", or anything else that
// only asks for the main window).
QCoro::Task<void> onUrlSchemeEvent(AppInstance &app, EventMap event) {
    auto it = event.find("url");
    const QString url =
        it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
    app.handleUrlScheme(url);
    co_return;
}

// Every instance but the main window follows theme and language changes.
void registerEventHandlers(AppInstance &app) {
    if (app.desktopType == DesktopType::main) return;
    PlatformFFI &ffi = app.platformFFI();
    AppInstance *a = &app;
    ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                             [a](const EventMap &e) { return onThemeEvent(*a, e); });
    ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                             [a](const EventMap &e) { return onLanguageEvent(*a, e); });
}

QCoro::Task<void> mainReadyStep(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    // The member edition keeps the main window's frame in a store of its
    // own, fitted to the screens of the moment; the others use the generic
    // window positions.
    if (app.core().isOutgoingOnly())
        orvoWindowLayout(app).start(app.core().getLocalUiOption(QStringLiteral("wm_outgoing_Main")));
    else co_await restoreWindowPosition(app, WindowType::Main);
    if (!guard) co_return;
    const bool handled = co_await initUniLinks(app);
    if (!guard) co_return;
    qDebug().noquote() << QStringLiteral("handled by uni links: ") +
                              (handled ? QStringLiteral("true") : QStringLiteral("false"));
    AppWindow &window = app.window();
    if (handled || handleUriLink(app, app.bootArgs)) {
        window.hide();
    } else {
        window.showAndFocus();
        registerActiveWindow(app, 0);
    }
    window.setOpacity(1);
    window.setWindowTitle(getWindowName(app));
    setResizable(app, !bind(app).isIncomingOnly());
}

// A role whose start-up fails would leave a process without any window:
// the instance ends with an error instead.
QCoro::Task<void> startRole(AppInstance &app, QCoro::Task<void> startUp, QString role) {
    QPointer<AppInstance> guard(&app);
    try {
        co_await std::move(startUp);
        co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << role + QStringLiteral(" start-up failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << role + QStringLiteral(" start-up failed");
    }
    if (guard) app.end(1);
}

} // namespace

RoleChoice chooseRole(const QStringList &args) {
    RoleChoice c;
    const QString first = args.value(0);
    if (first == QLatin1String("multi_window")) {
        bool ok = false;
        const int id = args.value(1).toInt(&ok);
        if (!ok) {
            qWarning() << "multi_window: the window id is not a number; nothing starts";
            return c;
        }
        c.windowId = id;
        WindowArgs map = WindowArgs::object();
        const QString raw = args.value(2);
        if (!raw.isEmpty()) {
            // The arguments may carry passwords: report only that they are bad.
            map = parseJsonInputOrDiscard<WindowArgs>(raw.toStdString());
            if (!map.is_object()) {
                qWarning() << "multi_window: the window arguments are not a JSON map; nothing starts";
                c.windowType = WindowType::Unknown;
                return c;
            }
        }
        c.windowType = windowTypeOfArgs(map);
        map["windowId"] = id;
        c.windowArgs = std::move(map);
        for (const auto &r : kSubWindowRoles) {
            if (r.type != *c.windowType) continue;
            c.role = Role::MultiWindow;
            c.desktopType = r.desktopType;
            c.appType = QString::fromLatin1(r.appType);
        }
        return c;
    }
    if (first == QLatin1String("--cm")) {
        c.role = Role::ConnectionManager;
        c.desktopType = DesktopType::cm;
        c.appType = QStringLiteral("cm");
        return c;
    }
    if (args.contains(QStringLiteral("--install"))) {
        c.role = Role::Install;
        c.appType = QStringLiteral("main");
        return c;
    }
    c.role = Role::Main;
    c.desktopType = DesktopType::main;
    c.appType = QStringLiteral("main");
    return c;
}

void appMain(AppInstance &app, const QStringList &args) {
    app.bootArgs = args;
    RoleChoice c = chooseRole(args);
    if (c.windowId) {
        app.windowId = c.windowId;
        app.stateGlobal().windowId = *c.windowId;
    }
    app.windowType = c.windowType;
    app.desktopType = c.desktopType;
    switch (c.role) {
    case Role::MultiWindow:
        // Session windows look like the main window from their first show:
        // no window-manager title bar; their tab bar moves, maximises and
        // closes them. Their closing is intercepted from the start: a close
        // before the tab bar is built must not hide the window unnoticed by
        // the main window (which would then wait for it forever).
        app.windowFacility().setHiddenTitleBar(true);
        app.windowFacility().setPreventClose(true);
        if (app.multiWindow) app.multiWindow->attachWindow(*c.windowId, &app.window());
        startRole(app, runMultiWindow(app, std::move(c.windowArgs), c.appType), QStringLiteral("window"));
        break;
    case Role::ConnectionManager:
        qDebug() << "--cm started";
        app.window();
        startRole(app, runConnectionManagerScreen(app), QStringLiteral("connection manager"));
        break;
    case Role::Install:
        startRole(app, runInstallPage(app), QStringLiteral("installer"));
        break;
    case Role::Main:
        if (app.multiWindow) app.multiWindow->attachMainWindow(&app, &app.window());
        app.windowFacility().setPreventClose(true);
        disableWindowMovable(app, app.windowId);
        startRole(app, runMainApp(app), QStringLiteral("main window"));
        break;
    case Role::None:
        break;
    }
}

std::unique_ptr<AppInstance> startWindowInstance(MultiWindowFacility &facility, VelmoraHostServices *host,
                                                 const QStringList &args) {
    auto app = std::make_unique<ComposedAppInstance>();
    app->setHostServices(host);
    app->multiWindow = &facility;
    appMain(*app, args);
    return app;
}

QCoro::Task<void> initEnv(AppInstance &app, QString appType) {
    QPointer<AppInstance> guard(&app);
    app.theme().systemScheme().start();
    co_await app.platformFFI().init(appType);
    if (!guard) co_return;
    co_await initGlobalFFI(app);
    registerEventHandlers(app);
    // The window takes the mode in force before its frame's look is applied.
    if (app.platformFFI().isBound()) app.theme().themeMode.set(app.theme().currentThemeMode());
    updateSystemWindowTheme(app);
}

QCoro::Task<void> initGlobalFFI(AppInstance &app) {
    qDebug() << "_globalFFI init";
    auto ffi = std::make_shared<FFI>(app);
    qDebug() << "_globalFFI init end";
    app.registry().put<FFI>(std::move(ffi), QString(), true);
    bindWindowNotices(app);
    // The window's stores follow its global events from here on.
    app.registry().put<WindowStores>(std::make_shared<WindowStores>(app), QString(), true);
    co_return;
}

QCoro::Task<void> runMainApp(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    if (const std::optional<int> code = co_await handOverStartLink(app)) {
        if (guard) app.end(*code); // the running main window opens it
        co_return;
    }
    if (!guard) co_return;
    // Before the stream opens: the core may tell at once that a store
    // cannot be saved.
    watchStoreWrites(app);
    co_await initEnv(app, QStringLiteral("main"));
    if (!guard) co_return;
    app.platformFFI().registerEventHandler(QStringLiteral("on_url_scheme_received"),
                                           QStringLiteral("on_url_scheme_received"),
                                           [a = &app](const EventMap &e) { return onUrlSchemeEvent(*a, e); });
    checkUpdate(app);
    co_await bind(app).mainCheckConnectStatus();
    if (!guard) co_return;
    WindowStores &stores = app.windowStores();
    runDetached(app.globalFFI().serverModel().startService(), QStringLiteral("starting the service failed: "));
    // Both caches load at once; the window waits for both.
    auto abCache = stores.abModel.loadCache();
    auto groupCache = stores.groupModel.loadCache();
    co_await abCache;
    co_await groupCache;
    if (!guard) co_return;
    runDetached(stores.userModel.refreshCurrentUser(), QStringLiteral("refreshing the user failed: "));
    runMainRootView(app);
    const bool onTop =
        bind(app).mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == QLatin1String("Y");
    WindowOptions options = getHiddenTitleBarWindowOptions({}, false, onTop, true);
    AppInstance *a = &app;
    startRole(app, app.window().waitUntilReadyToShow(options, [a] { return mainReadyStep(*a); }),
              QStringLiteral("main window"));
}

QCoro::Task<void> runMultiWindow(AppInstance &app, WindowArgs argument, QString appType) {
    QPointer<AppInstance> guard(&app);
    co_await initEnv(app, appType);
    if (!guard) co_return;
    const QString title = getWindowName(app);
    AppWindow &window = app.window();
    disableWindowMovable(app, app.windowId);

    SessionWindowScreen *view = nullptr;
    if (appType == QLatin1String("remote")) {
        draggablePositionsLoad(app);
        view = new DesktopRemoteScreen(app, std::move(argument));
    } else if (appType == QLatin1String("file transfer")) {
        view = new DesktopFileTransferScreen(app, std::move(argument));
    } else if (appType == QLatin1String("view camera")) {
        draggablePositionsLoad(app);
        view = new DesktopViewCameraScreen(app, std::move(argument));
    } else if (appType == QLatin1String("port forward")) {
        view = new DesktopPortForwardScreen(app, std::move(argument));
    } else if (appType == QLatin1String("terminal")) {
        view = new DesktopTerminalScreen(app, std::move(argument));
    } else {
        app.end(0);
        co_return;
    }
    // Copied: the view belongs to the window from here on.
    const std::optional<StartArgs> request = view->request();
    runApp(app, title, view, app.theme().currentThemeMode());

    const WindowType kind = app.windowType.value_or(WindowType::Unknown);
    if (appType == QLatin1String("remote") || appType == QLatin1String("view camera")) {
        // A window opened for a screen takes that screen's frame instead.
        if (!request || !request->screen) {
            // Named first: GCC 12 destroys a temporary that "?:" makes in a
            // co_await's arguments twice.
            const QString peerId = request ? request->id : QString();
            const std::optional<int> display = request ? request->display : std::nullopt;
            co_await restoreWindowPosition(app, kind, app.windowId, peerId, display);
            if (!guard) co_return;
            if (request && request->tabWindowId) cascadeFromWindow(app, *request->tabWindowId);
        }
    } else {
        co_await restoreWindowPosition(app, kind, app.windowId);
    }
    if (!guard) co_return;
    if (!request || !request->dock) window.show();
}

QCoro::Task<void> runConnectionManagerScreen(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    co_await initEnv(app, QStringLiteral("cm"));
    if (!guard) co_return;
    runApp(app, QString(), new DesktopServerPage(app), app.theme().currentThemeMode());
    const bool hidden = (co_await bind(app).cmGetConfig(QStringLiteral("hide_cm"))) == QLatin1String("true");
    if (!guard) co_return;
    app.globalFFI().serverModel().hideCm = hidden;
    if (hidden) co_await hideCmWindow(app, true);
    else co_await showCmWindow(app, true);
    if (!guard) co_return;
    setResizable(app, false);
    listenUniLinks(app, false);
    // The incoming connections reach the global bundle's server model, which
    // shows, hides and ends this window by them.
    ServerModel &server = app.globalFFI().serverModel();
    AppInstance *a = &app;
    CmWindowControl control;
    control.show = [a] { runDetached(showCmWindow(*a), QStringLiteral("showCmWindow: ")); };
    control.hide = [a] { runDetached(hideCmWindow(*a), QStringLiteral("hideCmWindow: ")); };
    // The page intercepts the close and ends the process once the
    // connections are closed.
    control.close = [a] { a->windowFacility().requestClose(); };
    control.minimize = [a] { a->window().minimize(); };
    control.toFront = [a] { windowOnTop(*a); };
    server.setCmWindowControl(std::move(control));
    co_await server.updateClientState();
}

QCoro::Task<void> showCmWindow(AppInstance &app, bool isStartup) {
    AppWindow &w = app.window();
    if (isStartup) {
        QPointer<AppInstance> guard(&app);
        co_await w.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kCmWindowSize, false, true));
        if (!guard) co_return;
        bind(app).mainHideDock();
        w.showAndFocus();
        w.setOpacity(1);
        w.setSizeWithAlignment(kCmWindowSize, WindowAlignment::TopRight);
        app.cmWindowReady = true;
    } else if (app.cmWindowReady && w.opacity() != 1.0) {
        w.setOpacity(1);
        w.focus();
        w.minimize();
        w.setSizeWithAlignment(kCmWindowSize, WindowAlignment::TopRight);
        windowOnTop(app);
    }
}

QCoro::Task<void> hideCmWindow(AppInstance &app, bool isStartup) {
    AppWindow &w = app.window();
    if (isStartup) {
        QPointer<AppInstance> guard(&app);
        w.setOpacity(0);
        co_await w.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kCmWindowSize));
        if (!guard) co_return;
        bind(app).mainHideDock();
        w.minimize();
        w.hide();
        app.cmWindowReady = true;
    } else if (app.cmWindowReady && w.opacity() != 0.0) {
        w.setOpacity(0);
        bind(app).mainHideDock();
        w.minimize();
        w.hide();
    }
}

QCoro::Task<void> runInstallPage(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    AppWindow &w = app.window();
    co_await initEnv(app, QStringLiteral("main"));
    if (!guard) co_return;
    runApp(app, QString(), new InstallPage(app), app.theme().currentThemeMode());
    co_await w.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kInstallWindowSize, true));
    if (!guard) co_return;
    w.showAndFocus();
    w.setOpacity(1);
    w.centerOnScreen();
}

WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size, bool center, std::optional<bool> alwaysOnTop,
                                             bool isMainWindow) {
    WindowOptions o;
    o.size = size;
    o.center = center;
    o.alwaysOnTop = alwaysOnTop;
    o.transparentBackground = !isMainWindow;
    o.skipTaskbar = false;
    o.hiddenTitleBar = true;
    return o;
}

void setResizable(AppInstance &app, bool resizable) { app.window().setResizable(resizable); }

void checkUpdate(AppInstance &app) {
    if (bind(app).isCustomClient()) return;
    AppInstance *a = &app;
    const QString name = QStringLiteral("check_software_update_finish");
    app.platformFFI().registerEventHandler(name, name, [a](const EventMap &e) { return onUpdateFinish(*a, e); });
    QTimer::singleShot(1000, &app, [a] {
        runDetached(a->platformFFI().ffiBind().mainGetSoftwareUpdateUrl(), QStringLiteral("update check failed: "));
    });
}

namespace {

// What velmora_app_main made for the process, until it is taken down.
QPointer<QObject> gWindowSet, gFirstInstance;

void endWindowInstances() {
    delete gWindowSet.data();
    delete gFirstInstance.data();
}

} // namespace

} // namespace velmora

extern "C" int velmora_app_main(int argc, char **argv, VelmoraHostServices *host) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    velmora::installAppStyle();
    // The process's first window instance; it lives as long as the application.
    // The process's window set; sub windows are instances it makes.
    auto holder = std::make_shared<velmora::MultiWindowFacility *>(nullptr);
    auto *windows = new velmora::MultiWindowFacility(
        [holder, host](int, const QStringList &windowArgs) {
            return velmora::startWindowInstance(**holder, host, windowArgs);
        },
        QCoreApplication::instance());
    *holder = windows;
    auto *app = new velmora::ComposedAppInstance(QCoreApplication::instance());
    app->setHostServices(host);
    app->multiWindow = windows;
    QObject::connect(app, &velmora::AppInstance::ended, QCoreApplication::instance(),
                     [](int code) { QCoreApplication::exit(code); });
    // Releases and closes still under way finish before the process ends,
    // within a moment, rather than being cut off half way.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { velmora::finishDetachedTasks(std::chrono::milliseconds(1000)); });
    // Window instances hold widgets, which must go while the application
    // object is whole: as its children they would go only after it has shut
    // the windowing system and the event dispatcher down. The event loop's
    // end takes them; an application object destroyed without its loop ever
    // ending (a host or a harness that never ran it) takes them first thing
    // in its destructor.
    velmora::gWindowSet = windows;
    velmora::gFirstInstance = app;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &velmora::endWindowInstances);
    qAddPostRoutine(&velmora::endWindowInstances);
    const velmora::Role role = velmora::chooseRole(args).role;
    velmora::appMain(*app, args);
    if (role == velmora::Role::None) {
        // Nothing to show: end the process instead of idling without a window.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
    return 0;
}
