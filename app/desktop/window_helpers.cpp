/*
 * Backs the window-level helpers with state kept on the AppInstance. The dialog functions share
 * one overlay state on the global bundle's dialog manager, and whichever runs first installs it,
 * since both leave an existing state alone. The keep-awake pair works on a key set and a held flag
 * in the app, and the service start waits for the permission check before it writes its option.
 */
#include "desktop/window_helpers.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "desktop/session_notices.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QPointer>

namespace velmora {

OverlayDialogManager &globalDialogManager(AppInstance &app) {
    OverlayDialogManager &dialogs = dialogsOf(app.globalFFI());
    // app.window() is touched only when no overlay state is set, so a state installed earlier by
    // bindWindowNotices or a page stays in place.
    if (!dialogs.overlayState().state()) dialogs.setOverlayState(std::make_shared<OverlayKeyState>(&app.window()));
    return dialogs;
}

void bindWindowNotices(AppInstance &app) {
    // The window itself is made later: until a page gives the dialogs an
    // overlay, they draw over the window once it is there.
    auto overlay = std::make_shared<OverlayKeyState>();
    QPointer<AppInstance> window(&app);
    // The window is looked up each time the fallback runs, not now; it yields null before the
    // window exists and after the app is gone.
    overlay->setFallback(
        [window]() -> QWidget * { return window && window->hasWindow() ? &window->window() : nullptr; });
    OverlayDialogManager &dialogs = dialogsOf(app.globalFFI());
    if (!dialogs.overlayState().state()) dialogs.setOverlayState(std::move(overlay));
}

void toastOutcome(AppInstance &app, bool ok) {
    const UiServices services = globalDialogManager(app).services();
    ToastOptions toast;
    toast.error = !ok;
    showToast(&app.window(), services, services.tr(ok ? QStringLiteral("Successful") : QStringLiteral("Failed")),
              toast);
}

std::vector<QLocale> supportedLocales() {
    std::vector<QLocale> out;
    out.emplace_back(QStringLiteral("en_US"));
    out.emplace_back(QStringLiteral("zh_CN"));
    out.emplace_back(QStringLiteral("zh_TW"));
    out.emplace_back(QStringLiteral("zh_SG"));
    for (const char *code : {"fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk", "id", "da",
                             "eo", "tr", "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
                             "ca", "el", "sv", "sq", "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"})
        out.emplace_back(QString::fromLatin1(code));
    return out;
}

bool isInputSourceUi(AppInstance &app) { return app.stateGlobal().getInputSource() == kInputSourceUi; }

QSize getIncomingOnlyHomeSize(AppInstance &app) { return app.incomingOnlyHomeSize + QSize(2, 38); }

// The first run waits for the event loop, so the callback never starts inside this call. Runs are
// detached: one that outlasts periodMs overlaps the next. Stopping the returned timer does not
// cancel a first run still pending.
QTimer *periodicImmediate(QObject *context, int periodMs, std::function<QCoro::Task<void>()> callback) {
    auto run = [callback] { runDetached(callback(), QStringLiteral("periodic task failed: ")); };
    QTimer::singleShot(0, context, run);
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, run);
    timer->start(periodMs);
    return timer;
}

// With the option off the key is not recorded. Keys form a set, so enabling A twice and B once
// calls the facility once, and disabling A then B releases it at B.
void WakelockManager::enable(AppInstance &app, const QString &key) {
    if (!mainGetLocalBoolOptionSync(app, QStringLiteral("keep-awake-during-outgoing-sessions"))) return;
    app.wakelockKeys.insert(key);
    if (!app.wakelockHeld) {
        app.wakelockHeld = true;
        if (app.keepAwakeFacility) app.keepAwakeFacility(true);
    }
}

// The option is not consulted here, so a hold taken earlier is still released after the option is
// turned off.
void WakelockManager::disable(AppInstance &app, const QString &key) {
    app.wakelockKeys.remove(key);
    if (app.wakelockKeys.isEmpty() && app.wakelockHeld) {
        if (app.keepAwakeFacility) app.keepAwakeFacility(false);
        app.wakelockHeld = false;
    }
}

QCoro::Task<void> startService(AppInstance &app, bool start) {
    if (app.platformFFI().ffiBind().mainIsInstalled()) {
        const bool granted = co_await callMainCheckSuperUserPermission(app);
        if (!granted) co_return;
    }
    // The option is inverted: start = true stores false. A refused permission returns earlier and
    // leaves it unchanged.
    co_await mainSetBoolOption(app, QStringLiteral("stop-service"), !start);
}

QCoro::Task<bool> callMainCheckSuperUserPermission(AppInstance &app) {
    // The app may be destroyed during the wait; the window is shown whatever the answer, but only
    // if the app still exists.
    QPointer<AppInstance> guard(&app);
    const bool res = co_await app.platformFFI().ffiBind().mainCheckSuperUserPermission();
    if (guard) app.window().show();
    co_return res;
}

} // namespace velmora
