/*
 * Free functions that place, name, raise and rebuild the windows of one AppInstance. Restoring a
 * position and registering the active window go on to the app's own helpers only in multi-window
 * mode with a bound platform binding; without these, restoring just makes sure of the default
 * size. The app comes in by reference, so the restoring coroutine has to check after its wait that
 * the app still exists.
 */
#include "common/shell_seams.h"

#include "common/window_names.h"
#include "common/window_position.h"
#include "models/native_model.h"
#include "models/platform_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "utils/multi_window_manager.h"

#include <QPointer>

namespace velmora {

namespace {

// A window that was never sized (nothing saved) gets the default size.
void ensureDefaultSize(AppInstance &app) {
    AppWindow &w = app.window();
    if (!w.testAttribute(Qt::WA_Resized)) w.resize(1000, 640);
}

} // namespace

QCoro::Task<void> restoreWindowPosition(AppInstance &app, WindowType type, std::optional<int> windowId, QString peerId,
                                        std::optional<int> display) {
    // The app can be destroyed during the wait below; the guard then reads null and the coroutine
    // ends before it touches the window.
    QPointer<AppInstance> guard(&app);
    if (app.multiWindow && app.platformFFI().isBound()) {
        std::optional<QString> peer;
        if (!peerId.isEmpty()) peer = peerId;
        co_await app.windowPositions().restoreWindowPosition(type, windowId, peer, display);
        if (!guard) co_return;
    }
    // Has to come after the restore: a window sized by then has WA_Resized set and keeps its size.
    ensureDefaultSize(app);
}

QCoro::Task<void> orvoWindowLayoutStart(AppInstance &app, QString legacyFrame) {
    ensureDefaultSize(app);
    co_return;
}

QCoro::Task<bool> initUniLinks(AppInstance &app) { co_return false; }

void listenUniLinks(AppInstance &app, bool handleByMain) {}

bool handleUriLink(AppInstance &app, const QStringList &cmdArgs) { return false; }

void registerActiveWindow(AppInstance &app, int windowId) {
    if (!app.multiWindow || !app.platformFFI().isBound()) return;
    runDetached(app.multiWindowManager().registerActiveWindow(windowId), QStringLiteral("registerActiveWindow failed: "));
}

void disableWindowMovable(AppInstance &app, std::optional<int> windowId) {}

QString getWindowName(AppInstance &app) { return getWindowName(app.windowType.value_or(WindowType::Main)); }

void windowOnTop(AppInstance &app, std::optional<int> windowId) {
    AppWindow &w = app.window();
    if (w.isMinimized()) w.showNormal();
    w.showAndFocus();
}

void draggablePositionsLoad(AppInstance &app) {}

void reloadAllWindows(AppInstance &app) { emit app.rebuildRequested(); }

} // namespace velmora
