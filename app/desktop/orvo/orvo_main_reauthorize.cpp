#include "desktop/orvo/orvo_main_reauthorize.h"

#include "orvo/orvo_reauthorize.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"

#include <QPointer>
#include <QVariantMap>

namespace velmora {
namespace {

QCoro::Task<void> sendProgress(QPointer<AppInstance> app, int window, QString session, QString message) {
    if (!app || !app->multiWindow) co_return;
    auto sent = app->multiWindow->invokeMethod(
        window, QStringLiteral("orvo_reauthorize_progress"),
        QVariantMap{{QStringLiteral("session"), session}, {QStringLiteral("message"), message}}, 0);
    co_await sent;
}

} // namespace

QCoro::Task<QVariant> orvoReauthorizeMain(AppInstance &app, QString session, int askingWindow) {
    QPointer<AppInstance> a(&app);
    // The asking window owns the session's reconnect state; here the session
    // is wanted as long as the core still knows it as the same member session.
    std::function<void(const QString &)> progress = [a, askingWindow, session](const QString &message) {
        runDetached(sendProgress(a, askingWindow, session, message), QStringLiteral("ORVO progress: "));
    };
    try {
        auto run = orvoReconnectMain(app.orvoController(), app.core(), session, {}, progress);
        const bool outcome = co_await run;
        co_return orvoReauthorizeReply(outcome);
    } catch (...) {
        co_return orvoReauthorizeReply(std::current_exception());
    }
}

} // namespace velmora
