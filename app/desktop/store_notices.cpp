#include "desktop/store_notices.h"

#include "desktop/instance_services.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

namespace velmora {
namespace {

struct StoreNotices {
    QSet<QString> told; // stores the user was told about in this window
    // Store, path and reason of the stores the box on screen names (a new
    // box replaces it).
    std::vector<std::array<QString, 3>> open;
    bool scheduled = false;
};

// Shows the box through the notices of the window's global bundle, once
// that bundle is there; the core's lasting event may come before it is.
void showBox(QPointer<AppInstance> app, std::shared_ptr<StoreNotices> notices) {
    if (!app) return;
    WindowNotices *window = app->registry().isRegistered<FFI>() ? app->globalFFI().notices() : nullptr;
    if (!window) {
        QTimer::singleShot(100, app, [app, notices] { showBox(app, notices); });
        return;
    }
    notices->scheduled = false;
    const UiServices services = uiServicesOf(*app);
    QStringList lines;
    for (const auto &[store, path, reason] : notices->open)
        lines << services.tr(QStringLiteral("store_cannot_be_saved_tip")).arg(store, path, reason);
    // A message box closes the one before it, so the box names every store
    // not yet acknowledged; OK ends those.
    MsgBoxOptions options;
    options.onSubmit = [notices] { notices->open.clear(); };
    window->msgBox(QString(), QStringLiteral("custom-nocancel-error"), QStringLiteral("Settings cannot be saved"),
                   lines.join(QLatin1Char('\n')), QString(), std::move(options));
}

} // namespace

void watchStoreWrites(AppInstance &app) {
    auto notices = std::make_shared<StoreNotices>();
    QPointer<AppInstance> guard(&app);
    app.platformFFI().registerEventHandler(
        QStringLiteral("store_write_failed"), QStringLiteral("store_write_failed"),
        [guard, notices](const EventMap &event) -> QCoro::Task<void> {
            const QString store = QString::fromStdString(event.value("store", std::string()));
            const QString path = QString::fromStdString(event.value("path", std::string()));
            const QString reason = QString::fromStdString(event.value("reason", std::string()));
            // The core says it once per run of failures; the window once per store.
            if (!guard || store.isEmpty() || notices->told.contains(store)) co_return;
            notices->told.insert(store);
            qDebug().noquote() << "store notice:" << store;
            notices->open.push_back({store, path, reason});
            // Stores that fail together (a connection writes a few) come in
            // one box, shown at the next turn.
            if (!notices->scheduled) {
                notices->scheduled = true;
                QTimer::singleShot(0, guard, [guard, notices] { showBox(guard, notices); });
            }
            co_return;
        });
}

} // namespace velmora
