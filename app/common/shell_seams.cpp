#include "common/shell_seams.h"

#include "models/platform_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"

namespace velmora {

QCoro::Task<void> restoreWindowPosition(AppInstance &app, WindowType type, std::optional<int> windowId, QString peerId,
                                        std::optional<int> display) {
    // Nothing is saved yet: a window that was never sized gets the default size.
    AppWindow &w = app.window();
    if (!w.testAttribute(Qt::WA_Resized)) w.resize(1000, 640);
    co_return;
}

QCoro::Task<void> orvoWindowLayoutStart(AppInstance &app, QString legacyFrame) { co_return; }

QCoro::Task<bool> initUniLinks(AppInstance &app) { co_return false; }

void listenUniLinks(AppInstance &app, bool handleByMain) {}

bool handleUriLink(AppInstance &app, const QStringList &cmdArgs) { return false; }

void registerActiveWindow(AppInstance &app, int windowId) {}

void disableWindowMovable(AppInstance &app, std::optional<int> windowId) {}

QString getWindowName(AppInstance &app) { return appName(app); }

void windowOnTop(AppInstance &app, std::optional<int> windowId) {
    AppWindow &w = app.window();
    if (w.isMinimized()) w.showNormal();
    w.showAndFocus();
}

void draggablePositionsLoad(AppInstance &app) {}

void reloadAllWindows(AppInstance &app) { emit app.rebuildRequested(); }

} // namespace velmora
