#include "desktop/window_steps.h"

#include "common/connect_entry.h"
#include "common/screen_fit.h"
#include "common/ui_services.h"
#include "common/widgets/draggable.h"
#include "common/window_names.h"
#include "common/window_position.h"
#include "desktop/instance_services.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "utils/multi_window_manager.h"
#include "utils/window_connection_router.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace velmora {

namespace {

// A window that was never sized (nothing saved) gets the default size, and
// no window is larger than its screen's free area (on a small or scaled
// screen the default is).
void ensureDefaultSize(AppInstance &app) {
    AppWindow &w = app.window();
    if (!w.testAttribute(Qt::WA_Resized)) w.resize(1000, 640);
    if (w.isMaximized() || w.isFullScreen()) return;
    const QRectF fitted = fitIntoScreens(QRectF(w.pos(), w.size()), QtScreenList().screens(), decorationOf(&w));
    if (fitted.size().toSize() != w.size()) w.resize(fitted.size().toSize());
    if (fitted.topLeft().toPoint() != w.pos()) w.move(fitted.topLeft().toPoint());
}

} // namespace

QCoro::Task<void> restoreWindowPosition(AppInstance &app, WindowType type, std::optional<int> windowId, QString peerId,
                                        std::optional<int> display) {
    QPointer<AppInstance> guard(&app);
    if (app.multiWindow && app.platformFFI().isBound()) {
        std::optional<QString> peer;
        if (!peerId.isEmpty()) peer = peerId;
        co_await app.windowPositions().restoreWindowPosition(type, windowId, peer, display);
        if (!guard) co_return;
    }
    ensureDefaultSize(app);
}

void cascadeFromWindow(AppInstance &app, int fromWindowId) {
    if (!app.multiWindow || !app.windowId || fromWindowId == *app.windowId) return;
    // The old window is on the screen; this one is not shown yet.
    const std::optional<QRect> from = app.multiWindow->controller(fromWindowId).frame();
    if (!from) return;
    const int step = int(kNewWindowOffset);
    QRect target(from->topLeft() + QPoint(step, step), app.window().size());
    // A step that would leave the title bar off the screen starts the
    // cascade again at the screen's edge.
    const QRect area = app.window().screen() ? app.window().screen()->availableGeometry() : QRect();
    constexpr int kReachable = 100;
    if (area.isValid()) {
        if (target.left() > area.right() - kReachable) target.moveLeft(area.left());
        if (target.top() > area.bottom() - kReachable) target.moveTop(area.top());
    }
    app.multiWindow->controller(*app.windowId).setFrame(target);
}

namespace {
// Links reach the window registry only in a window of the window set that
// is bound to the core.
bool canRoute(AppInstance &app) { return app.multiWindow && app.platformFFI().isBound(); }
} // namespace

QCoro::Task<bool> initUniLinks(AppInstance &app) {
    if (!canRoute(app)) co_return false;
    co_return velmora::initUniLinks(app.platformFFI().ffiBind(), app.connectionRouter(), app.uniLinks());
}

QMetaObject::Connection listenUniLinks(AppInstance &app, bool handleByMain) {
    if (!canRoute(app)) return {};
    return velmora::listenUniLinks(app.platformFFI().ffiBind(), app.connectionRouter(), app.uniLinks(), handleByMain);
}

bool handleUriLink(AppInstance &app, const QStringList &cmdArgs) {
    if (cmdArgs.isEmpty() || !canRoute(app)) return false;
    try {
        return velmora::handleUriLink(app.platformFFI().ffiBind(), app.connectionRouter(), cmdArgs);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to handle the start arguments:" << e.what();
        return false;
    }
}

bool handleUriLinkText(AppInstance &app, const QString &link) {
    if (link.isEmpty() || !canRoute(app)) return false;
    try {
        return velmora::handleUriLink(app.platformFFI().ffiBind(), app.connectionRouter(), {}, std::nullopt, link);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to handle a link:" << e.what();
        return false;
    }
}

QCoro::Task<void> onUrlSchemeReceived(AppInstance &app, QString link) {
    const QString url = link.trimmed();
    const QString prefix = app.platformFFI().ffiBind().mainUriPrefixSync();
    if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLinkText(app, url)) co_return;
    if (url == QLatin1String("close")) {
        qDebug() << "closing all instances";
        QPointer<AppInstance> guard(&app);
        if (!co_await nextTurn(&app)) co_return;
        auto subWindows = app.multiWindowManager().closeAllSubWindows();
        co_await subWindows;
        if (!guard) co_return;
        // The window's own close, as the user's: with no window left it
        // ends the app.
        app.windowFacility().requestClose();
        co_return;
    }
    windowOnTop(app);
}

QCoro::Task<std::optional<int>> handOverStartLink(AppInstance &app) {
    if (app.bootArgs.isEmpty()) co_return std::nullopt;
    try {
        app.platformFFI().bind();
    } catch (const std::exception &) {
        co_return std::nullopt; // the start-up reports a missing core
    }
    co_return co_await velmora::handOverStartLink(app.platformFFI().ffiBind(), app.bootArgs);
}

void registerActiveWindow(AppInstance &app, int windowId) {
    if (!app.multiWindow || !app.platformFFI().isBound()) return;
    runDetached(app.multiWindowManager().registerActiveWindow(windowId),
                QStringLiteral("registerActiveWindow failed: "));
}

void disableWindowMovable(AppInstance &app, std::optional<int> windowId) {
    // The window facility's controls of the window keep the record; the app
    // moves its windows itself from its own title bar.
    if (!app.multiWindow) return;
    app.multiWindow->controller(windowId.value_or(0)).setMovable(false);
}

QString getWindowName(AppInstance &app) { return getWindowName(app.windowType.value_or(WindowType::Main)); }

void windowOnTop(AppInstance &app, std::optional<int> windowId) {
    if (canRoute(app) && (app.isMainRole() || windowId)) {
        runDetached(app.windowServices().windowOnTop(windowId), QStringLiteral("windowOnTop failed: "));
        return;
    }
    AppWindow &w = app.window();
    if (w.isMinimized()) w.showNormal();
    w.showAndFocus();
}

DraggablePositions &draggablePositions(AppInstance &app) {
    if (auto *p = app.registry().find<DraggablePositions>()) return *p;
    UiServices services = uiServicesOf(app);
    auto positions = std::make_shared<DraggablePositions>(services);
    app.registry().put<DraggablePositions>(positions, QString(), true);
    return *positions;
}

void draggablePositionsLoad(AppInstance &app) { draggablePositions(app).load(); }

void reloadCurrentWindow(AppInstance &app) { emit app.rebuildRequested(); }

void reloadAllWindows(AppInstance &app) {
    reloadCurrentWindow(app);
    if (canRoute(app)) app.windowServices().reloadAllWindows();
}

} // namespace velmora
