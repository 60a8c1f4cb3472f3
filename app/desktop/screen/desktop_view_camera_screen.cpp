#include "desktop/screen/desktop_view_camera_screen.h"

#include "desktop/remote/view_camera_tab_page.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"

#include <QDebug>

namespace velmora {

DesktopViewCameraScreen::DesktopViewCameraScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("View Camera"), WindowType::ViewCamera, std::move(params)) {
    setObjectName(QStringLiteral("desktopViewCameraScreen"));
    if (instance.platformFFI().isBound()) {
        try {
            instance.platformFFI().ffiBind().mainInitInputSource();
            instance.stateGlobal().getInputSource(true);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to initialise the input source: ") +
                                      QString::fromUtf8(e.what());
        }
    }
    tabPage_ = new ViewCameraTabPage(instance, request(), this);
    fillWith(tabPage_);
}

} // namespace velmora
