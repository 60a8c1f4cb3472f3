/*
 * Connects a session window's tab bar to the rest of the application: it saves the window's
 * position and sends messages to the main window, which is addressed as window 0. The callbacks
 * outlive the calls that create them, so each holds the application instance by QPointer and does
 * nothing once it is gone. Their asynchronous work runs detached under a label of its own.
 */
#include "desktop/tabs/sub_window_tabs.h"

#include "common/ui_services.h"
#include "common/widgets/add_button.h"
#include "common/window_position.h"
#include "desktop/instance_services.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "window_type.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace velmora {

DesktopTabServices subWindowTabServices(AppInstance &app) {
    const bool bound = app.platformFFI().isBound();
    DesktopTabServices services =
        bound ? DesktopTabServices::fromCore(app.platformFFI().ffiBind()) : DesktopTabServices{};
    if (!app.multiWindow || !bound) return services;
    QPointer<AppInstance> a(&app);
    services.saveWindowPosition = [a](int kind, std::optional<int> id, bool flush) {
        if (!a) return;
        // An index that matches no window type is passed on as Unknown instead of dropping the
        // save.
        runDetached(
            a->windowPositions().saveWindowPosition(windowTypeFromIndex(kind).value_or(WindowType::Unknown), id, flush),
            QStringLiteral("Failed to save the window position: "));
    };
    services.notifyMainWindowHidden = [a](int from) {
        // Captures nothing: a coroutine's parameters live in its frame, while captures would die
        // with the lambda.
        auto tell = [](QPointer<AppInstance> a, int from) -> QCoro::Task<void> {
            // The main window marks this window inactive; with no active
            // window left it ends the application.
            QVariantMap arg;
            arg.insert(QStringLiteral("id"), from);
            if (a && a->multiWindow) co_await a->multiWindow->invokeMethod(0, QStringLiteral("hide"), arg, from);
        };
        runDetached(tell(a, from), QStringLiteral("hide: "));
    };
    return services;
}

QWidget *newConnectionButton(AppInstance &app) {
    const UiServices ui = uiServicesOf(app);
    QPointer<AppInstance> a(&app);
    return new AddButton(ui, [a] {
        if (!a || !a->multiWindow) return;
        auto ask = [](QPointer<AppInstance> a, int from) -> QCoro::Task<void> {
            if (a && a->multiWindow)
                co_await a->multiWindow->invokeMethod(0, QStringLiteral("main_window_on_top"), QString(), from);
        };
        // Sends -1 as the sender when this window has no id.
        runDetached(ask(a, a->windowId.value_or(-1)), QStringLiteral("main_window_on_top: "));
    });
}

} // namespace velmora
