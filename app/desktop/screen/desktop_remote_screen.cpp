#include "desktop/screen/desktop_remote_screen.h"

#include "desktop/remote/remote_tab_page.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"

#include <QDebug>

namespace velmora {

DesktopRemoteScreen::DesktopRemoteScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Remote Desktop"), WindowType::RemoteDesktop, std::move(params)) {
    setObjectName(QStringLiteral("desktopRemoteScreen"));
    if (instance.platformFFI().isBound()) {
        try {
            instance.platformFFI().ffiBind().mainInitInputSource();
            instance.stateGlobal().getInputSource(true);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to initialise the input source: ") +
                                      QString::fromUtf8(e.what());
        }
    }
    tabPage_ = new ConnectionTabPage(instance, request(), this);
    fillWith(tabPage_);
}

} // namespace velmora
