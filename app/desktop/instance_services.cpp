/*
 * Wraps a set of UI services so that a link the desktop fails to open is logged and named in an
 * error toast, and builds such sets from a core or a window's instance.
 */
#include "desktop/instance_services.h"

#include "common/ui_services.h"
#include "common/widgets/toast.h"
#include "models/native_model.h"
#include "platform/app_instance.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>

namespace velmora {

UiServices withLinkNotices(UiServices services) {
    const UiServices shown = services;
    services.openUrl = [shown](const QUrl &url) {
        if (QDesktopServices::openUrl(url)) return;
        // A user name or password in the link is dropped before it is logged and shown.
        const QString where = url.toDisplayString(QUrl::RemoveUserInfo);
        qDebug().noquote() << "No program could be started to open" << where;
        ToastOptions toast;
        toast.error = true;
        if (QWidget *window = QApplication::activeWindow())
            showToast(window, shown, shown.tr(QStringLiteral("link_open_failed_tip")) + QStringLiteral(" ") + where,
                      toast);
    };
    return services;
}

UiServices uiServicesOfCore(VelmoraImpl &core) { return withLinkNotices(UiServices::fromCore(core, localeName())); }

UiServices uiServicesOf(AppInstance &app) {
    // An unbound instance has no core to take services from, so the caller gets default-made ones,
    // without the link notices.
    if (!app.platformFFI().isBound()) return UiServices{};
    return uiServicesOfCore(app.platformFFI().ffiBind());
}

} // namespace velmora
